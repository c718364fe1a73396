#pragma once

namespace solvane
{
constexpr int kNumParameters = 1770;

// The sound parameters are addressed by index everywhere (host, editor, DSP);
// code names them here, and what each one is lives in its row of the
// parameter table (core/ParameterTable). Names follow the controls they drive.
namespace param
{
constexpr int decimate = 0, cutoff = 1, resonance = 2, cutoffEnvAmount = 3, glide = 4;
constexpr int ampAttack = 5, ampDecay = 6, ampSustain = 7, ampRelease = 8;
constexpr int filterAttack = 9, filterDecay = 10, filterSustain = 11, filterRelease = 12;
constexpr int osc1Detune = 13, osc1Level = 14, osc1Count = 15, osc1PwmAmount = 16, osc1PwmSpeed = 17, osc1Shape = 18;
constexpr int osc2Detune = 19, osc2Level = 20, osc2Count = 21, osc2PwmAmount = 22, osc2PwmSpeed = 23, osc2Shape = 24;
constexpr int osc2NoteShift = 25, osc2FineTune = 26;
constexpr int echoMix = 27, echoTime = 28, echoStereo = 29;
constexpr int reverbMix = 30, reverbSize = 31, reverbColour = 32;
constexpr int volume = 33, panning = 34, saturation = 35, oscilloscopeMode = 36, notesMode = 37;
constexpr int filterType = 38, filterKeyFollow = 39;
constexpr int chorusMix = 40, chorusMod = 41, chorusRate = 42, chorusTime = 43;
constexpr int voiceSaturation = 44, eqLow = 45, eqMid = 46, eqHigh = 47, velocityToVolume = 48;
constexpr int filterEffect = 49, noiseVolume = 50, oscMorphMode = 51;
constexpr int lfo2OneShot = 52, lfo2Rate = 53, lfo2Sync = 54, spareLfo2Dest2 = 55, lfo1Sync = 56, lfo1OneShot = 57;
constexpr int lfo2Shape = 58, lfo1Offset = 59, ohSnapFlag = 60, osc3Shape = 61, osc3Level = 62, osc3Octave = 63;
constexpr int lfo1Rate = 64, lfo1ToLfo2 = 67, echoColour = 68, echoFeedback = 69, lfo1Shape = 70, pitchBendRange = 71;
constexpr int ampAttackShape = 72, ampDecayShape = 73, ampSustainShape = 74, ampReleaseShape = 75;
constexpr int filterAttackShape = 76, filterDecayShape = 77, filterSustainShape = 78, filterReleaseShape = 79;
constexpr int osc4Level = 80, osc4NoteShift = 81, osc4FineTune = 82, saturationType = 83, lfo2Offset = 84;
constexpr int overdrive = 85, reverbType = 86, hiddenRate = 87;
constexpr int splineFirst = 90, splineBlockSize = 30, splinePoints = 16; // 90..569
constexpr int modMatrixFirst = 570, modMatrixDestinations = 20;          // 570..769, 570 + destination + 20*source
constexpr int formatVersion = 771, captureSize = 772, unison = 773, unisonDetune = 774;
} // namespace param

// Choice parameters store option k as k/100.
inline int decodeChoice (double v) noexcept { return (int) (100.0 * v + 0.5); }
// Several readers round in single precision first; that differs from decodeChoice
// for values that are not exact multiples of 0.01.
inline int decodeChoiceFloat (double v) noexcept { return (int) ((double) (float) (v * 100.0) + 0.5); }
} // namespace solvane
