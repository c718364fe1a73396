#pragma once
#include "core/DerivedSettings.h"
#include "core/ParameterIds.h"
#include "core/ProgramRecord.h"
#include "core/Relaxed.h"
#include "core/TimeBase.h"
#include "engine/Lfo.h"
#include "engine/ResidentBlock.h"

#include <array>
#include <memory>
#include <vector>

namespace solvane
{
// The engine facade: sole owner of the 1770 live parameters and of the one
// program, and the place where a parameter change becomes ready-made derived
// values for the audio thread.
class Solvane
{
public:
    static constexpr int kCapturedTables = 12;
    static constexpr int kTableLength = 4096;

    Solvane();
    virtual ~Solvane();

    Solvane (const Solvane&) = delete;
    Solvane& operator= (const Solvane&) = delete;

    virtual void setProgram (int n);
    virtual void setProgramName (const char* text);
    virtual void getProgramName (char* text) const; // text holds at least 25 bytes
    virtual bool getProgramNameIndexed (int category, int index, char* text) const;

    virtual void setParameter (int index, float value);
    virtual float getParameter (int index) const;
    // text holds at least 128 bytes; both cut as the host expects them.
    virtual void getParameterDisplay (int index, char* text) const;
    virtual void getParameterName (int index, char* text) const;

    // The program image; the caller owns *data (delete[]). 0 when there is no program.
    virtual int getChunk (void** data, bool isPreset);
    // Bytes taken, or 0 when the image was rejected. Throws UserPresentException
    // ("wrong preset size") when size is not the image size.
    virtual int setChunk (const void* data, int size, bool isPreset);

    ParameterValue* getParameters() noexcept { return parameters.data(); }
    DerivedSettings& getDerivedSettings() noexcept { return *derived; }
    ProgramRecord& getCurrentProgram() noexcept { return *bank; }
    Lfo& getMasterLfo1() noexcept { return masterLfo1; }
    Lfo& getMasterLfo2() noexcept { return masterLfo2; }
    // This instance's rate and tempo, which its LFOs, voices and effects read.
    TimeBase& getTimeBase() noexcept { return timeBase; }
    const TimeBase& getTimeBase() const noexcept { return timeBase; }
    double* getCapturedTable (int i) noexcept { return capturedTables[(size_t) i].data(); }

    // Octave fields: follow the parameter array and are saved with it.
    Relaxed<double> octaveRatio { 1.0 };
    Relaxed<double> octaveSemitones { 0.0 };
    Relaxed<double> thirdOctave { 0.0 };

    // Master LFO phases and other voice-independent running state.
    void resetRunningState() noexcept;

    static int livingEngines() noexcept;

    // Envelope curves from the shape and release parameters; the parameter
    // table's rows call it when one of them changes.
    void updateEnvelopeExponents() noexcept;

private:
    void applyDefaultsToRecord();
    void ensureCapturedTables();

    TimeBase timeBase;
    std::array<ParameterValue, kNumParameters> parameters {};
    std::unique_ptr<ProgramRecord> bank;
    std::unique_ptr<DerivedSettings> derived;
    Lfo masterLfo1, masterLfo2;
    // Twelve tables of 4096 doubles: from the engine's resident blocks when it is built.
    std::vector<ResidentVector<double>> capturedTables;
    int currentProgram = 0;
};
} // namespace solvane
