// The presets page's status history while a request hangs: the page repaints
// about 30 times a second and shows "updating preset list" at every step for
// as long as the list worker runs, which must not make the history grow with it.
#include "plugin/PluginProcessor.h"
#include "protocol/PresetServerAddress.h"
#include "presets/PresetsPage.h"
#include "support/LoopbackPeer.h"
#include "ui/ParameterShower.h"
#include "ui/ZuviDevi2AudioProcessorEditor.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Answers the address lookup and the key like the real server, and never
// answers a protocol request.
LoopbackPeer::Answer lookupOnly (const std::string& publicKey)
{
    return [publicKey] (const std::string& request) -> std::optional<std::string> {
        auto reply = [] (const std::string& body) {
            return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body;
        };
        if (request.rfind ("GET /solvaneKVServerAddress.php", 0) == 0)
            return reply ("127.0.0.1\n");
        if (request.rfind ("GET /public_key", 0) == 0)
            return reply (publicKey);
        return std::nullopt;
    };
}

std::string makePublicKey()
{
    juce::RSAKey publicKey, privateKey;
    juce::RSAKey::createKeyPair (publicKey, privateKey, 512);
    return publicKey.toString().toStdString();
}
} // namespace

TEST (PresetsPageStatus, AHangingListCountsAsOneStatusAndTheHistoryIsBounded)
{
    LoopbackPeer peer (lookupOnly (makePublicKey()));
    presetservice::setAddressLookupUrl (peer.url ("/solvaneKVServerAddress.php"));
    presetservice::setServerPort (peer.port());

    auto processor = std::make_unique<ZuviDevi2AudioProcessor>();
    std::unique_ptr<ZuviDevi2AudioProcessorEditor> editor (dynamic_cast<ZuviDevi2AudioProcessorEditor*> (processor->createEditor()));
    ASSERT_NE (editor, nullptr);
    editor->requestPageSwitch();
    editor->createComponentSnapshot (editor->getLocalBounds());
    auto* page = dynamic_cast<PresetsPage*> (editor->getPresetsPage());
    ASSERT_NE (page, nullptr);

    // Lookup and key, then the first list, which hangs.
    auto paintUntil = [&] (const std::function<bool()>& done, int maxPaints) {
        for (int i = 0; i < maxPaints && ! done(); ++i)
        {
            // The part with the status display, which counts its own paints.
            page->createComponentSnapshot (page->getStatusDisplay().getBounds());
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return done();
    };
    ASSERT_TRUE (paintUntil ([&] { return page->getConnectionState() == PresetsPage::connected; }, 1000));
    ASSERT_TRUE (paintUntil ([&] { return page->getLastStatus() == "updating preset list"; }, 1000)) << page->getLastStatus();

    const auto countBefore = page->getStatusCount();
    int paints = 0;
    paintUntil ([&] { return ++paints > 300; }, 400);
    ASSERT_TRUE (page->hasWorker());
    ASSERT_TRUE (page->getWorker()->isThreadRunning()) << "the list did not hang";
    EXPECT_EQ (page->getLastStatus(), "updating preset list");
    EXPECT_EQ (page->getStatusCount(), countBefore) << "every paint added a status";
    EXPECT_EQ (page->getStatusHistory().joinIntoString ("|").indexOf ("updating preset list|updating preset list"), -1);
    // Still on screen all the while.
    EXPECT_EQ (page->getStatusDisplay().getText(), "updating preset list");

    // However many statuses come, the history keeps the latest ones only.
    for (int i = 0; i < 3 * PresetsPage::kStatusHistoryLimit; ++i)
        page->showStatus ("status " + juce::String (i), false);
    const auto& history = page->getStatusHistory();
    ASSERT_EQ (history.size(), PresetsPage::kStatusHistoryLimit);
    EXPECT_EQ (history[0], "status " + juce::String (2 * PresetsPage::kStatusHistoryLimit));
    EXPECT_EQ (history[history.size() - 1], "status " + juce::String (3 * PresetsPage::kStatusHistoryLimit - 1));
    EXPECT_EQ (page->getStatusCount(), countBefore + 3 * PresetsPage::kStatusHistoryLimit);

    editor.reset();
    processor.reset();
    presetservice::resetToBuildDefaults();
}
