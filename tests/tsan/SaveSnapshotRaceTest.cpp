// Saving a preset while the sound is being edited. The message thread keeps
// writing the program (a comments edit, a capture, a knob) while upload
// workers build their requests. The save takes its image on the message
// thread before the worker starts, so the worker only reads its own copy:
// built with ThreadSanitizer, the run must be clean, and every request must
// carry exactly the image of the moment the save was asked for.
//
// With the argument "image-on-worker" the worker takes the image itself, as
// the save once did; that run must be reported as a data race (CTest expects
// it to fail), which shows the clean run above is not clean by accident.
#include "protocol/ProgramImage.h"
#include "core/Solvane.h"
#include "protocol/Base64.h"
#include "protocol/commonData.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int kSaves = 40;
constexpr int kEditsPerSave = 300;

std::vector<std::uint8_t> takeImage (solvane::Solvane& engine)
{
    void* chunk = nullptr;
    const int size = engine.getChunk (&chunk, true);
    std::vector<std::uint8_t> image (static_cast<std::uint8_t*> (chunk), static_cast<std::uint8_t*> (chunk) + size);
    delete[] static_cast<std::uint8_t*> (chunk);
    return image;
}

// What the message thread does to the program between and during saves.
void edit (solvane::Solvane& engine, int step)
{
    auto& record = engine.getCurrentProgram();
    const std::string comments = "edit " + std::to_string (step);
    std::strncpy (record.comments, comments.c_str(), solvane::image::kCommentsLength);
    double* captured = engine.getCapturedTable (0);
    for (int k = 0; k < 64; ++k)
    {
        const double v = (double) ((step + k) % 200) / 100.0 - 1.0;
        captured[(size_t) (k * 64 + step % 64)] = v;
        record.waveform[(size_t) (k * 64 + step % 64)] = (float) v;
    }
    engine.setParameter (1 + step % 80, (float) (step % 101) / 100.0f);
}
} // namespace

int main (int argc, char** argv)
{
    const bool imageOnWorker = argc > 1 && std::string (argv[1]) == "image-on-worker";
    solvane::Solvane engine;
    PresetMetaData description = makeEmptyPresetMetaData();
    setFieldText (description.name, std::string ("snapshot"), 127);

    int mismatches = 0;
    for (int save = 0; save < kSaves; ++save)
    {
        edit (engine, save * kEditsPerSave);
        std::vector<std::uint8_t> asked;
        if (! imageOnWorker)
            asked = takeImage (engine);

        std::string encoded;
        std::vector<std::uint8_t> sentImage;
        std::thread worker ([&] {
            const auto image = imageOnWorker ? takeImage (engine) : asked;
            const auto request = buildRequestBytes (UPLOAD_PRESET, image.data(), image.size(), &description);
            if (! request.has_value())
                return;
            encoded = base64::encode (request->data(), request->size());
            sentImage.assign (request->begin() + 16, request->begin() + 16 + (std::ptrdiff_t) image.size());
        });
        for (int i = 1; i < kEditsPerSave; ++i)
            edit (engine, save * kEditsPerSave + i);
        worker.join();

        if (! imageOnWorker && (sentImage != asked || encoded.empty()))
            ++mismatches;
    }
    std::printf ("%d saves while editing, %d requests not carrying the image asked for\n", kSaves, mismatches);
    return mismatches == 0 ? 0 : 1;
}
