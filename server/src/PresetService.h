#pragma once
#include <functional>
#include "CredentialChecker.h"
#include "PresetStore.h"
#include "ServerKeys.h"
#include "protocol/commonData.h"

#include <memory>
#include <optional>
#include <string>

struct ServiceSettings
{
    bool openRegistration = false;
    // What metadata replies announce as the newest program version.
    int latestProgramVersion = 0;
    // Called after an upload is stored (the preview workers listen).
    std::function<void()> presetStored;
};

// The form fields of one POST to "/synth_request".
struct ServiceRequest
{
    std::string requestData;
    std::string email;
    std::string password; // the encoded password; never logged
    std::string search;
    std::string version;
    std::string clientAddress; // whose failure budget a check spends: an address, or an IPv6 /64
};

struct ServiceOutcome
{
    std::unique_ptr<RequestResponse> reply;
    std::string summary; // for the log: the names involved and what came of them
    std::string outcome; // for the log: ok, or error "text"
    std::string type;    // for the log: the request type's name
};

// The description of a stored preset as list replies carry it.
PresetMetaData describeStoredPreset (const StoredPresetInfo& info, int offset, int total);

// The preset service's answers to each request type.
class PresetService
{
public:
    PresetService (PresetStore& store, const ServerKeys& keys, ServiceSettings settings);
    PresetService (PresetStore& store, const ServerKeys& keys, ServiceSettings settings, CredentialChecker::Limits limits);

    ServiceOutcome handle (const ServiceRequest& request);

    // The library as anyone sees it without an account (the web page):
    // public presets only, search text and categories as in a list request.
    PresetPage browsePublic (const std::string& search, std::int32_t categories, int offset, int limit);
    // A public preset's bytes as uploaded, with what is kept about it.
    std::optional<std::vector<std::uint8_t>> downloadPublic (const std::string& author, const std::string& name, StoredPresetInfo& info);
    // The preview of a public preset, when it has one.
    std::optional<StoredPreview> previewPublic (const std::string& author, const std::string& name);
    // Which presets of a page have a preview to offer.
    std::vector<bool> previewsOf (const PresetPage& page);

    // Throws when the storage cannot answer.
    void checkHealth();

    static constexpr const char* kBadCredentials = "bad email";
    // The client shows this text as it stands; the rate limit says the same.
    static constexpr const char* kBusy = "too many requests, try again in a moment";
    static constexpr std::size_t kMaxTextBytes = 127;
    static constexpr std::size_t kMaxSearchBytes = 256;

private:
    ServiceOutcome list (const PresetMetaData& search, const ServiceRequest& request);
    ServiceOutcome download (const PresetMetaData& wanted, const ServiceRequest& request);
    ServiceOutcome upload (const std::vector<std::uint8_t>& bytes, const PresetMetaData& description, const ServiceRequest& request);
    ServiceOutcome remove (const PresetMetaData& description, const ServiceRequest& request);
    ServiceOutcome metadata();

    // The e-mail of the account the request proves, or the empty text;
    // nothing when the password could not be checked now (busy).
    std::optional<std::string> viewerOf (const ServiceRequest& request, std::string& whyNotChecked);

    PresetStore& store;
    ServiceSettings settings;
    CredentialChecker credentials;
};
