#include "core/Solvane.h"

#include "core/ParameterTable.h"
#include "protocol/UserPresentException.h"
#include "engine/Envelope.h"
#include "engine/WaveTables.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace solvane
{
namespace
{
// Engines of several plug-in instances are built one at a time, so the shared
// tables are complete before a second engine exists and never rebuilt while
// another engine lives. A plain flag with test-and-set: whoever finds it taken
// sleeps and tries again.
std::atomic_flag constructionLock = ATOMIC_FLAG_INIT;
int engineCount = 0;

struct ConstructionLock
{
    ConstructionLock()
    {
        while (constructionLock.test_and_set (std::memory_order_acquire))
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    ~ConstructionLock() { constructionLock.clear (std::memory_order_release); }
};

constexpr int kMasterLfo1Id = 1, kMasterLfo2Id = 2;
constexpr int kLfoCapturedZone = 3;

// The first of each spline point's 30 values.
bool isSplinePresentFlag (int i)
{
    const int end = param::splineFirst + param::splineBlockSize * param::splinePoints;
    return i >= param::splineFirst && i < end && (i - param::splineFirst) % param::splineBlockSize == 0;
}

void copyText (char* dst, const char* src, size_t maxChars)
{
    size_t i = 0;
    for (; i < maxChars && src[i] != 0; ++i)
        dst[i] = src[i];
    dst[i] = 0;
}
} // namespace

Solvane::Solvane()
{
    // 1. Master LFOs exist (members) and run at this instance's rate; live
    // parameters start zeroed.
    masterLfo1.timeBase = &timeBase;
    masterLfo2.timeBase = &timeBase;
    for (auto& p : parameters)
        p = 0.0;

    // 2. Derived values, zeroed, pointing at the live array.
    derived = std::make_unique<DerivedSettings>();
    derived->parameters = parameters.data();
    derived->pitchBendRatio = 1.0;

    // 3. The one program, filled with the defaults.
    bank = std::make_unique<ProgramRecord>();
    applyDefaultsToRecord();

    // 4. Apply it.
    setProgram (0);

    // 5. Count ourselves among the living engines and share the tables.
    ConstructionLock lock;
    ++engineCount;
    if (engineCount == 1)
        WaveTables::buildShared();
    // The captured tables start as the sine until the first capture.
    const auto& tables = WaveTables::shared();
    for (auto& t : capturedTables)
        std::copy (tables.sine.begin(), tables.sine.end(), t.begin());
    masterLfo1.identifier = kMasterLfo1Id;
    masterLfo2.identifier = kMasterLfo2Id;
    for (auto* lfo : { &masterLfo1, &masterLfo2 })
    {
        constexpr auto z = (size_t) kLfoCapturedZone;
        lfo->setShapeTables (tables.sine.data(), tables.saw[z].data(), tables.triangle[z].data(), tables.square[z].data());
        lfo->setCapturedTable (getCapturedTable (kLfoCapturedZone));
    }
    derived->modulationDepth = 0.0;
    resetRunningState();
}

Solvane::~Solvane()
{
    ConstructionLock lock;
    --engineCount;
}

int Solvane::livingEngines() noexcept
{
    ConstructionLock lock;
    return engineCount;
}

void Solvane::applyDefaultsToRecord()
{
    auto& r = *bank;
    std::memset (&r, 0, sizeof r);
    for (int i = 0; i < kNumParameters; ++i)
        r.parameters[i] = ParameterTable::defaultValue (i);
    r.octaveRatio = 1.0f;
    r.octaveSemitones = 0.0f;
    r.thirdOctave = 0.0f;
}

void Solvane::ensureCapturedTables()
{
    if ((int) capturedTables.size() < kCapturedTables)
        capturedTables.resize ((size_t) kCapturedTables);
    for (auto& t : capturedTables)
    {
        if ((int) t.size() != kTableLength)
            t.assign ((size_t) kTableLength, 0.0);
        for (auto& v : t)
            v = std::isnan (v) ? 0.0 : std::clamp (v, -1.0, 1.0);
    }
}

void Solvane::resetRunningState() noexcept
{
    masterLfo1.resetPhase();
    masterLfo2.resetPhase();
    masterLfo1.clearBuffer();
    masterLfo2.clearBuffer();
}

void Solvane::setProgram (int n)
{
    if (n != 0)
        return;
    currentProgram = 0;
    ensureCapturedTables();
    for (int i = 0; i < kNumParameters; ++i)
        setParameter (i, bank->parameters[i]);
    resetRunningState();
}

void Solvane::setProgramName (const char* text)
{
    copyText (bank->name, text != nullptr ? text : "", image::kNameLength);
}

void Solvane::getProgramName (char* text) const
{
    copyText (text, bank->name, image::kNameLength);
}

bool Solvane::getProgramNameIndexed (int, int index, char* text) const
{
    if (index != 0)
        return false;
    getProgramName (text);
    return true;
}

void Solvane::setParameter (int index, float value)
{
    if (index < 0 || index >= kNumParameters)
        return;
    // A spline point's "present" flag holds 1 whatever is sent: every point
    // is present, and a host reading the flag at any moment must see it so.
    if (isSplinePresentFlag (index))
        value = 1.0f;

    bank->parameters[index] = value;
    parameters[(size_t) index] = (double) value;

    // The live value keeps what the host sent until the next block clamps it,
    // but derived values are built from the value in [0, 1]: a host sending
    // -0.2 must not turn an envelope coefficient into NaN or push an LFO's
    // phase offset past the end of its table.
    const double v = std::isnan (value) ? 0.0 : std::clamp ((double) value, 0.0, 1.0);

    if (const auto derive = ParameterTable::row (index).derive)
        derive (*this, v, value);
}

void Solvane::updateEnvelopeExponents() noexcept
{
    auto shape = [this] (int i) {
        const double v = parameters[(size_t) i];
        return v >= 0.0 ? std::min (v, 1.0) : 0.0;
    };
    auto& d = *derived;
    Envelope::computeExponents (shape (param::ampAttackShape), shape (param::ampDecayShape), shape (param::ampReleaseShape),
                                d.ampReleaseCoefficient, d.ampExponents);
    Envelope::computeExponents (shape (param::filterAttackShape), shape (param::filterDecayShape),
                                shape (param::filterReleaseShape), d.filterReleaseCoefficient, d.filterExponents);
}

float Solvane::getParameter (int index) const
{
    if (index < 0 || index >= kNumParameters)
        return 0.0f;
    return (float) parameters[(size_t) index].get();
}

void Solvane::getParameterDisplay (int index, char* text) const
{
    text[0] = 0;
    if (index < 0 || index >= kNumParameters)
        return;
    ParameterTable::hostText (index, parameters[(size_t) index], text);
}

void Solvane::getParameterName (int index, char* text) const
{
    ParameterTable::hostName (index, text);
}

int Solvane::getChunk (void** data, bool)
{
    if (data == nullptr)
        return 0;
    *data = nullptr;
    if (bank == nullptr)
        return 0;

    // The image is built aside: the host's thread may set parameters (and so
    // write the record's values) while a state is taken on another thread.
    // Every value comes from the live array, whose elements are whole-word
    // atomic; the record keeps only the name, the comments and the waveform.
    auto out = std::make_unique<ProgramRecord>();
    std::memset (out.get(), 0, sizeof (ProgramRecord));
    for (int i = 0; i < kNumParameters; ++i)
        out->parameters[i] = (float) parameters[(size_t) i].get();
    out->parameters[param::formatVersion] = (float) image::kVersion / 10000.0f;
    out->octaveRatio = (float) octaveRatio.get();
    out->octaveSemitones = (float) octaveSemitones.get();
    out->thirdOctave = (float) thirdOctave.get();
    // Read only: the audio thread may be reading the tables meanwhile.
    if (! capturedTables.empty() && capturedTables[0].size() >= image::kWaveformLength)
    {
        const double* captured = capturedTables[0].data();
        for (size_t i = 0; i < image::kWaveformLength; ++i)
            out->waveform[i] = std::isnan (captured[i]) ? 0.0f : std::clamp ((float) captured[i], -1.0f, 1.0f);
    }
    std::memcpy (out->name, bank->name, sizeof out->name);
    std::memcpy (out->comments, bank->comments, sizeof out->comments);
    std::memcpy (bank->waveform, out->waveform, sizeof bank->waveform);

    auto* bytes = new std::uint8_t[image::kSize]();
    std::memcpy (bytes, out.get(), image::kSize);
    *data = bytes;
    return (int) image::kSize;
}

int Solvane::setChunk (const void* data, int size, bool)
{
    if (size != (int) image::kSize)
        throw UserPresentException ("wrong preset size");
    if (data == nullptr || ! image::isAcceptable (data, image::kSize))
        return 0;

    const std::int32_t categories = bank->categories;
    std::memcpy (bank.get(), data, image::kSize);
    bank->categories = categories;
    // Readers never look past 24 and 256 characters, but code that treats the
    // fields as C strings must find a terminator where the format puts one.
    bank->name[image::kNameLength] = 0;
    bank->comments[image::kCommentsLength] = 0;
    setProgram (0);
    return (int) image::kSize;
}
} // namespace solvane
