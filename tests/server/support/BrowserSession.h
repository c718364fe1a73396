#pragma once
#include "support/ChildProcess.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Debian's chromium, headless, driven through its WebDriver (chromedriver) on
// a free local port: pages are opened, links clicked and forms filled the way
// a person would, and downloads land in a folder of the test's choice.
class BrowserSession
{
public:
    static constexpr const char* kChromium = "/usr/bin/chromium";
    static constexpr const char* kDriver = "/usr/bin/chromedriver";
    // False when this machine has no chromium or driver (the set-up installs both).
    static bool available();

    // Throws std::runtime_error with the driver's log when the browser does not start.
    BrowserSession (const std::string& downloadFolder, int width, int height);
    ~BrowserSession();

    void open (const std::string& url);
    std::string currentUrl();
    std::string title();

    // Element references for a CSS selector, in document order.
    std::vector<std::string> find (const std::string& css);
    std::string text (const std::string& element);
    std::string property (const std::string& element, const std::string& name);
    void click (const std::string& element);
    // Clicks a link or button that leads to another page and returns once that page is there.
    void clickToNewPage (const std::string& element);
    void type (const std::string& element, const std::string& text);
    void clear (const std::string& element);
    // The visible texts of every element the selector finds.
    std::vector<std::string> texts (const std::string& css);

    // Runs a test's own script on one element (arguments[0]) through the
    // driver, as a person's action would, outside the page's own policy; the
    // script's return value as text.
    std::string runOn (const std::string& element, const std::string& script);

    // A PNG of the browser's window as it shows the page.
    std::vector<std::uint8_t> screenshot();

private:
    juce::var call (const std::string& method, const std::string& path, const juce::var& body = {});

    std::unique_ptr<ChildProcess> driver;
    int port = 0;
    std::string session;
};
