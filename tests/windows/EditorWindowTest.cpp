// Opens the DLL's editor the way a Windows host does: a window of ours,
// effEditOpen with its HWND, then the message loop with effEditIdle. Runs
// under wine inside Xvfb. The X screen is dumped by the script that runs us
// (run-under-wine.sh) once we say where the editor is, so the screenshot shows
// what the display really shows; we then check its pixels and keep it as PNG.
#include <windows.h>

#include <pluginterfaces/vst2.x/aeffectx.h>

#include "support/ScreenCapture.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>

namespace
{
constexpr int kEditorWidth = 829, kEditorHeight = 740;

int failures = 0;
void check (bool ok, const std::string& what)
{
    std::printf ("%s %s\n", ok ? "ok:  " : "FAIL:", what.c_str());
    failures += ok ? 0 : 1;
}

VstIntPtr hostCallback (AEffect*, int opcode, int, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}
using MainFunction = AEffect* (*) (VstIntPtr (*) (AEffect*, int, int, VstIntPtr, void*, float));

LRESULT CALLBACK frameProc (HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW (w, m, wp, lp); }

// Runs the message loop for a while, giving the editor its idle calls.
void pump (AEffect* effect, int ms, const std::function<bool()>& done = nullptr)
{
    const auto end = GetTickCount64() + (ULONGLONG) ms;
    while (GetTickCount64() < end)
    {
        MSG msg;
        while (PeekMessageW (&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&msg);
            DispatchMessageW (&msg);
        }
        effect->dispatcher (effect, effEditIdle, 0, 0, nullptr, 0.0f);
        if (done && done())
            return;
        Sleep (15);
    }
}

// Distinct colours in a region: a blank or single-colour window has one or two.
int distinctColours (const juce::Image& image, juce::Rectangle<int> area)
{
    std::set<juce::uint32> colours;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2)
            colours.insert (data.getPixelColour (x, y).getARGB() | 0xff000000u);
    return (int) colours.size();
}
} // namespace

// usage: solvane_win_editor_test <SolvaneKV.dll> <folder for the handshake and artefacts>
int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s <plugin.dll> <artefact folder>\n", argv[0]);
        return 2;
    }
    const juce::File folder (juce::String (argv[2]).replaceCharacter ('/', '\\'));
    folder.createDirectory();
    const auto readyFile = folder.getChildFile ("editor-ready.txt");
    const auto shotFile = folder.getChildFile ("wine-editor.xwd");
    readyFile.deleteFile();
    shotFile.deleteFile();

    HMODULE module = LoadLibraryA (argv[1]);
    if (module == nullptr)
    {
        std::fprintf (stderr, "cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    auto entry = (MainFunction) GetProcAddress (module, "VSTPluginMain");
    AEffect* effect = entry != nullptr ? entry (hostCallback) : nullptr;
    if (effect == nullptr)
    {
        std::fprintf (stderr, "no effect from VSTPluginMain\n");
        return 1;
    }
    effect->dispatcher (effect, effOpen, 0, 0, nullptr, 0.0f);
    check ((effect->flags & effFlagsHasEditor) != 0, "the module has an editor");

    ERect* rect = nullptr;
    effect->dispatcher (effect, effEditGetRect, 0, 0, &rect, 0.0f);
    check (rect != nullptr && rect->right - rect->left == kEditorWidth && rect->bottom - rect->top == kEditorHeight,
           "effEditGetRect is 829 x 740 before opening");

    WNDCLASSW wc {};
    wc.lpfnWndProc = frameProc;
    wc.hInstance = GetModuleHandleW (nullptr);
    wc.lpszClassName = L"SolvaneKVTestHost";
    wc.hbrBackground = (HBRUSH) GetStockObject (BLACK_BRUSH);
    RegisterClassW (&wc);
    RECT frame { 0, 0, kEditorWidth, kEditorHeight };
    AdjustWindowRect (&frame, WS_OVERLAPPEDWINDOW, FALSE);
    HWND host = CreateWindowW (wc.lpszClassName, L"SolvaneKV test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20,
                               frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, wc.hInstance, nullptr);
    check (host != nullptr, "the host window exists");
    ShowWindow (host, SW_SHOW);
    UpdateWindow (host);

    effect->dispatcher (effect, effEditOpen, 0, 0, host, 0.0f);
    pump (effect, 3000);

    HWND editor = GetWindow (host, GW_CHILD);
    check (editor != nullptr, "the editor is a child of the host window");
    RECT client {};
    if (editor != nullptr)
        GetClientRect (editor, &client);
    check (client.right == kEditorWidth && client.bottom == kEditorHeight,
           "the editor window is 829 x 740 (" + std::to_string (client.right) + " x " + std::to_string (client.bottom) + ")");

    // Tell the script where the editor is on the screen, then keep the
    // editor alive until the screen has been dumped.
    POINT origin { 0, 0 };
    if (editor != nullptr)
        ClientToScreen (editor, &origin);
    readyFile.replaceWithText (juce::String (origin.x) + " " + juce::String (origin.y) + "\n");
    pump (effect, 20000, [&] { return shotFile.existsAsFile(); });
    check (shotFile.existsAsFile(), "the script dumped the screen");

    juce::MemoryBlock dump;
    juce::Image screen;
    if (shotFile.loadFileAsData (dump))
        screen = ScreenCapture::decodeXwd (dump);
    check (screen.isValid(), "the screen dump decodes");
    if (screen.isValid())
    {
        const juce::Rectangle<int> area (origin.x, origin.y, kEditorWidth, kEditorHeight);
        check (screen.getBounds().contains (area), "the editor lies on the screen");
        const auto clipped = area.getIntersection (screen.getBounds());
        const auto editorImage = screen.getClippedImage (clipped).createCopy();
        const int colours = distinctColours (screen, clipped);
        check (colours > 50, "the editor is drawn (" + std::to_string (colours) + " distinct colours)");
        juce::FileOutputStream out (folder.getChildFile ("wine-editor.png"));
        out.setPosition (0);
        out.truncate();
        check (out.openedOk() && juce::PNGImageFormat().writeImageToStream (screen, out), "the screenshot is saved as PNG");
        juce::FileOutputStream crop (folder.getChildFile ("wine-editor-only.png"));
        crop.setPosition (0);
        crop.truncate();
        juce::PNGImageFormat().writeImageToStream (editorImage, crop);
    }

    effect->dispatcher (effect, effEditClose, 0, 0, nullptr, 0.0f);
    pump (effect, 300);
    effect->dispatcher (effect, effClose, 0, 0, nullptr, 0.0f);
    DestroyWindow (host);
    std::printf ("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
