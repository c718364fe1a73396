/*
 * Drives a headless chromium through a chromedriver child process over HTTP on a local port. The
 * constructor starts the driver and polls its status until it reports ready. It then opens a
 * session with the window size and download folder it was given. Every later method sends one
 * WebDriver command under that session id through call, which turns no answer or a status other
 * than 200 into std::runtime_error, so any method may throw. Element references returned by find
 * are plain strings that the caller passes back to text, click, type and the other element
 * methods. The destructor ends the session before it stops the driver.
 */
#include "BrowserSession.h"

#include <httplib.h>

#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace
{
// The key under which the driver's replies hold each element reference; runOn uses the same key to
// pass a reference back.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
// Also bounds the wait for a new page in clickToNewPage.
constexpr auto kStartTimeout = std::chrono::seconds (60);

// Builds a JSON object from key/value pairs; the var holds the new DynamicObject through JUCE's
// reference counting, so nothing is deleted here.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> fields)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : fields)
        o->setProperty (key, value);
    return juce::var (o);
}

juce::var strings (const std::vector<std::string>& items)
{
    juce::Array<juce::var> list;
    for (const auto& s : items)
        list.add (juce::String (s));
    return list;
}
} // namespace

bool BrowserSession::available()
{
    // Both binaries must exist and be executable by this process.
    return access (kChromium, X_OK) == 0 && access (kDriver, X_OK) == 0;
}

BrowserSession::BrowserSession (const std::string& downloadFolder, int width, int height)
{
    port = findFreePort();
    driver = std::make_unique<ChildProcess> (std::vector<std::string> { kDriver, "--port=" + std::to_string (port) });

    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // A 200 status alone does not count: the body must also report ready. Polling repeats every
    // 100 ms, and after 60 s the driver's error and standard output go into the thrown message.
    for (;;)
    {
        httplib::Client probe ("127.0.0.1", port);
        probe.set_connection_timeout (std::chrono::seconds (1));
        if (const auto r = probe.Get ("/status"); r && r->status == 200 && r->body.find ("\"ready\":true") != std::string::npos)
            break;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error ("chromedriver did not start:\n" + driver->errorOutput() + driver->standardOutput());
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    // As root (every test run here) chromium needs --no-sandbox.
    const auto options = object ({ { "binary", juce::String (kChromium) },
                                   { "args", strings ({ "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                                                        "--hide-scrollbars", "--force-device-scale-factor=1", "--lang=en-GB",
                                                        "--window-size=" + std::to_string (width) + "," + std::to_string (height) }) },
                                   { "prefs", object ({ { "download.default_directory", juce::String (downloadFolder) },
                                                        { "download.prompt_for_download", false } }) } });
    const auto capabilities = object ({ { "alwaysMatch", object ({ { "browserName", "chrome" }, { "goog:chromeOptions", options } }) } });
    const auto reply = call ("POST", "/session", object ({ { "capabilities", capabilities } }));
    // An empty id means the reply carried no session; the whole reply is put into the error as
    // JSON.
    session = reply["sessionId"].toString().toStdString();
    if (session.empty())
        throw std::runtime_error ("no browser session: " + juce::JSON::toString (reply).toStdString());
    // Headless chromium keeps downloads only when told where to put them.
    call ("POST", "/session/" + session + "/goog/cdp/execute",
          object ({ { "cmd", "Browser.setDownloadBehavior" },
                    { "params", object ({ { "behavior", "allow" }, { "downloadPath", juce::String (downloadFolder) } }) } }));
}

BrowserSession::~BrowserSession()
{
    // A failure to delete the session is swallowed, because the destructor must not throw; the
    // driver process is stopped afterwards either way.
    if (! session.empty())
    {
        try
        {
            call ("DELETE", "/session/" + session);
        }
        catch (...)
        {
        }
    }
    driver.reset();
}

// GET and DELETE send no body, and any other method string is sent as a POST, with the body as
// JSON or "{}" when it is void. The reply's "value" field is returned, and on a status other than
// 200 its "message" becomes the exception text.
juce::var BrowserSession::call (const std::string& method, const std::string& path, const juce::var& body)
{
    httplib::Client client ("127.0.0.1", port);
    client.set_read_timeout (std::chrono::seconds (60));
    const std::string json = body.isVoid() ? "{}" : juce::JSON::toString (body, true).toStdString();
    httplib::Result r = method == "GET" ? client.Get (path) : method == "DELETE" ? client.Delete (path)
                                                                                 : client.Post (path, json, "application/json");
    if (! r)
        throw std::runtime_error ("no answer from chromedriver to " + method + " " + path);
    const juce::var reply = juce::JSON::parse (juce::String::fromUTF8 (r->body.data(), (int) r->body.size()));
    const juce::var value = reply["value"];
    if (r->status != 200)
        throw std::runtime_error (method + " " + path + ": " + value["message"].toString().toStdString());
    return value;
}

void BrowserSession::open (const std::string& url)
{
    call ("POST", "/session/" + session + "/url", object ({ { "url", juce::String (url) } }));
}

std::string BrowserSession::currentUrl()
{
    return call ("GET", "/session/" + session + "/url").toString().toStdString();
}

std::string BrowserSession::title()
{
    return call ("GET", "/session/" + session + "/title").toString().toStdString();
}

std::vector<std::string> BrowserSession::find (const std::string& css)
{
    const auto found = call ("POST", "/session/" + session + "/elements", object ({ { "using", "css selector" }, { "value", juce::String (css) } }));
    std::vector<std::string> ids;
    // A value that is not an array gives an empty list rather than an error.
    if (const auto* list = found.getArray())
        for (const auto& e : *list)
            ids.push_back (e[kElementKey].toString().toStdString());
    return ids;
}

std::string BrowserSession::text (const std::string& element)
{
    return call ("GET", "/session/" + session + "/element/" + element + "/text").toString().toStdString();
}

std::string BrowserSession::property (const std::string& element, const std::string& name)
{
    return call ("GET", "/session/" + session + "/element/" + element + "/property/" + name).toString().toStdString();
}

std::string BrowserSession::runOn (const std::string& element, const std::string& script)
{
    juce::Array<juce::var> arguments;
    arguments.add (object ({ { kElementKey, juce::String (element) } }));
    return call ("POST", "/session/" + session + "/execute/sync", object ({ { "script", juce::String (script) }, { "args", arguments } }))
        .toString()
        .toStdString();
}

void BrowserSession::click (const std::string& element)
{
    call ("POST", "/session/" + session + "/element/" + element + "/click");
}

void BrowserSession::clickToNewPage (const std::string& element)
{
    // A freshly loaded page has a new html element reference, so the loop waits until the
    // reference differs from the one before the click and a body exists. It polls every 50 ms and
    // throws after 60 s.
    const auto before = find ("html");
    click (element);
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline)
    {
        const auto now = find ("html");
        // The driver waits for a page that is still loading before it answers.
        if (! now.empty() && now != before && ! find ("body").empty())
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    throw std::runtime_error ("no new page after the click");
}

void BrowserSession::type (const std::string& element, const std::string& text)
{
    // The text is read as UTF-8, so non-ASCII characters reach the browser intact.
    call ("POST", "/session/" + session + "/element/" + element + "/value", object ({ { "text", juce::String::fromUTF8 (text.c_str()) } }));
}

void BrowserSession::clear (const std::string& element)
{
    call ("POST", "/session/" + session + "/element/" + element + "/clear");
}

// Costs one find call plus one driver call for each element found.
std::vector<std::string> BrowserSession::texts (const std::string& css)
{
    std::vector<std::string> out;
    for (const auto& e : find (css))
        out.push_back (text (e));
    return out;
}

std::vector<std::uint8_t> BrowserSession::screenshot()
{
    // The driver returns the PNG as base64 text; it is decoded here into bytes.
    const auto base64 = call ("GET", "/session/" + session + "/screenshot").toString();
    juce::MemoryOutputStream png;
    if (! juce::Base64::convertFromBase64 (png, base64))
        throw std::runtime_error ("the screenshot is not base64");
    const auto* data = static_cast<const std::uint8_t*> (png.getData());
    return std::vector<std::uint8_t> (data, data + png.getDataSize());
}
