#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A sound sheet: the readable text a factory preset is made from.
//
//   # comment
//   name     = Deep Sub
//   category = bass
//   comments = Play single notes C1-C2. "cutoff" adds growl.
//   cutoff      = 0.32
//   ampRelease  = 0.3 s          (envelope stage length in seconds or ms)
//   lfo1Rate    = 2 Hz           (free LFO rate in hertz)
//   osc2NoteShift = +7 st        (semitones; also osc4NoteShift)
//   osc3Octave  = -1 oct
//   notesMode   = monophonic     (choice labels, see choiceLabels in SoundSheet.cpp)
//   par 772     = 0.3            (any parameter by index)
//   spline.1    = 0.25 0.9 cubic (point k: x y kind)
//   spline.1.c1 = 0.1 0.9        (first control point; .c2 the second)
//   spline.1.mod0 = vertical 0.3 note 0.002 sine   (group 0..2: axis depth mode speed wave)
//   mod.lfo1.cutoff = 0.5        (modulation matrix: source.destination = amount)
//   capture = 48 0.4             (play note 48 for 0.4 s with the values so far,
//                                 press "OH SNAP!", then apply the lines below)
namespace solvane::bank
{
struct Sheet
{
    std::string file;
    std::string name;
    std::string comments;
    std::int32_t categories = 0;
    std::vector<std::pair<int, float>> values; // in the order written
    bool capture = false;
    size_t valuesBeforeCapture = 0; // values[0, this) make the captured sound
    int captureNote = 48;
    double captureSeconds = 0.5;
};

// Parses a sheet; on a bad line returns false and says where in error.
bool parseSheet (const std::string& fileName, const std::string& text, Sheet& out, std::string& error);

// The index of a parameter name ("cutoff", "ampRelease", "par 772"), or -1.
int parameterIndex (const std::string& name);
} // namespace solvane::bank
