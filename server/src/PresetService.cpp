/*
 * Answers the plugin's binary requests and the web pages' public lookups on top of PresetStore.
 * handle decodes a request and dispatches it by type to list, download, upload, remove or
 * metadata, each of which builds a reply, a log summary and a result text. Requests that carry
 * credentials go through CredentialChecker first. A busy or over-budget checker gives the busy
 * error. A rejected password fails upload and remove, but for list and download it only makes the
 * request anonymous. browsePublic, downloadPublic and previewPublic take no credentials.
 */
#include "PresetService.h"

#include "RequestDecoder.h"
#include "ServerClock.h"
#include "TextSanitising.h"
#include "protocol/ProgramImage.h"

#include <algorithm>
#include <cstring>

namespace
{
ServiceOutcome error (const std::string& text, const std::string& summary)
{
    // The client gets the error reply, and the log gets the summary and the quoted error text.
    // handle sets outcome.type after this returns.
    return { makeErrorReply (text), summary, "error \"" + text + "\"", {} };
}

ServiceOutcome ok (const std::string& summary)
{
    return { makeReply (OK_RESPONSE, nullptr, 0), summary, "ok", {} };
}

// Client text inside a log line: bounded, without line breaks or other control characters.
std::string quoted (const std::string& text)
{
    constexpr std::size_t kMaxLoggedBytes = 160;
    // Sanitising limits the text to 160 bytes before it is quoted, so a long search or name cannot
    // flood a log line.
    return "\"" + sanitiseClientText (text, kMaxLoggedBytes) + "\"";
}

// Why a request's password was not checked, for its log line; the client
// is told the rate limit's text either way.
std::string notChecked (CredentialChecker::Outcome outcome)
{
    return outcome == CredentialChecker::Outcome::limited ? " (password not checked: address over its failure budget)"
                                                          : " (password not checked: busy)";
}
} // namespace

PresetMetaData describeStoredPreset (const StoredPresetInfo& info, int offset, int total)
{
    // The record starts from the empty one, so fields not set here keep the format's defaults.
    // listOffset is the start offset of the whole page, not of this preset, and listTotal is the
    // count of all matches.
    PresetMetaData m = makeEmptyPresetMetaData();
    setFieldText (m.name, info.name);
    setFieldText (m.author, info.author);
    setFieldText (m.comments, info.comments);
    setFieldText (m.lastModified, info.lastModified);
    m.categories = info.categories;
    m.presetPublic = info.isPublic ? 1 : 0;
    m.programVersion = info.programVersion;
    m.listOffset = offset;
    m.listTotal = total;
    return m;
}

// Delegates with default credential limits; the other constructor lets the caller choose the
// limits.
PresetService::PresetService (PresetStore& s, const ServerKeys& keys, ServiceSettings serviceSettings)
    : PresetService (s, keys, serviceSettings, CredentialChecker::Limits {})
{
}

PresetService::PresetService (PresetStore& s, const ServerKeys& keys, ServiceSettings serviceSettings, CredentialChecker::Limits limits)
    : store (s), settings (serviceSettings), credentials (s, keys, serviceSettings.openRegistration, limits)
{
}

ServiceOutcome PresetService::handle (const ServiceRequest& request)
{
    const RequestDecoding decoding = decodeRequest (request.requestData);
    // A request that cannot be decoded is answered with the decoder's own error text.
    if (! decoding.request.has_value())
        return error (decoding.error, "undecodable request");

    const DecodedRequest& r = *decoding.request;
    ServiceOutcome outcome;
    switch (r.type)
    {
        case LIST_PRESETS:
            outcome = list (*r.description, request);
            outcome.type = "LIST_PRESETS";
            break;
        case DOWNLOAD_PRESET:
            outcome = download (*r.description, request);
            outcome.type = "DOWNLOAD_PRESET";
            break;
        case UPLOAD_PRESET:
            outcome = upload (r.payload, *r.description, request);
            outcome.type = "UPLOAD_PRESET";
            break;
        case DELETE_PRESET:
            outcome = remove (*r.description, request);
            outcome.type = "DELETE_PRESET";
            break;
        case ASK_FOR_METADATA_REQUEST:
            outcome = metadata();
            outcome.type = "ASK_FOR_METADATA_REQUEST";
            break;
        // Any other decoded type is answered with an error, and its type stays as error left it.
        default: outcome = error ("unsupported request", "request type " + std::to_string (r.type)); break;
    }
    return outcome;
}

PresetPage PresetService::browsePublic (const std::string& search, std::int32_t categories, int offset, int limit)
{
    PresetQuery query;
    // The search text is cut to kMaxSearchBytes before it is lowered, negative offsets start at 0,
    // and unknown category bits are dropped. The limit is passed through as given.
    query.search = lowerAscii (search.substr (0, kMaxSearchBytes));
    query.categories = categories & kAllPresetCategoryBits;
    query.offset = std::max (0, offset);
    query.limit = limit;
    return store.listPresets (query); // no viewer: private presets stay out
}

std::optional<std::vector<std::uint8_t>> PresetService::downloadPublic (const std::string& author, const std::string& name,
                                                                        StoredPresetInfo& info)
{
    // An empty author or name returns nothing without asking the store. The lookup passes an empty
    // viewer, and info is filled through the pointer.
    if (author.empty() || name.empty())
        return std::nullopt;
    return store.loadPreset (author, name, {}, &info);
}

std::optional<StoredPreview> PresetService::previewPublic (const std::string& author, const std::string& name)
{
    if (author.empty() || name.empty())
        return std::nullopt;
    return store.loadPreview (author, name);
}

std::vector<bool> PresetService::previewsOf (const PresetPage& page)
{
    // The author and name pairs are passed in the page's order.
    std::vector<std::pair<std::string, std::string>> presets;
    for (const auto& p : page.presets)
        presets.emplace_back (p.author, p.name);
    return store.previewsExist (presets);
}

void PresetService::checkHealth()
{
    store.checkHealth();
}

std::optional<std::string> PresetService::viewerOf (const ServiceRequest& request, std::string& whyNotChecked)
{
    // A request with no email or no password gets an anonymous viewer, which is the empty text.
    if (request.email.empty() || request.password.empty())
        return std::string();
    const auto outcome = credentials.check (request.email, request.password, request.clientAddress, false);
    switch (outcome)
    {
        case CredentialChecker::Outcome::busy:
        // nullopt is returned only when the password could not be checked, so the caller answers
        // kBusy. A wrong password is not an error here; it is treated like no credentials at all.
        case CredentialChecker::Outcome::limited: whyNotChecked = notChecked (outcome); return std::nullopt;
        case CredentialChecker::Outcome::rejected: return std::string();
        // Every other outcome is taken as being signed in with the request's email.
        default: return request.email;
    }
}

ServiceOutcome PresetService::list (const PresetMetaData& search, const ServiceRequest& request)
{
    PresetQuery query;
    // The search comes from the request's text field, not from the description. Only categories
    // and listOffset are read from the description.
    query.search = lowerAscii (request.search.substr (0, kMaxSearchBytes));
    query.categories = search.categories & kAllPresetCategoryBits;
    std::string whyNotChecked;
    const auto viewer = viewerOf (request, whyNotChecked);
    if (! viewer.has_value())
        return error (kBusy, "search=" + quoted (request.search) + whyNotChecked);
    query.viewer = *viewer;
    query.offset = std::max (0, search.listOffset);
    // The server fixes the page size, whatever the client asks for.
    query.limit = kPresetsPerListPage;

    const PresetPage page = store.listPresets (query);

    const std::int32_t count = static_cast<std::int32_t> (page.presets.size());
    // The payload is a little-endian int32 count in kListReplyCountSize bytes, followed by each
    // PresetMetaData copied as raw bytes. For example, 3 presets need kListReplyCountSize + 3 *
    // sizeof (PresetMetaData) bytes.
    std::vector<std::uint8_t> payload (kListReplyCountSize + page.presets.size() * sizeof (PresetMetaData));
    writeInt32LE (payload.data(), count);
    for (std::size_t i = 0; i < page.presets.size(); ++i)
    {
        // Every record repeats the page's start offset and the total number of matches.
        const PresetMetaData m = describeStoredPreset (page.presets[i], query.offset, page.total);
        std::memcpy (payload.data() + kListReplyCountSize + i * sizeof m, &m, sizeof m);
    }

    const std::string summary = "search=" + quoted (request.search) + " categories=" + std::to_string (query.categories)
                                + " offset=" + std::to_string (query.offset) + (query.viewer.empty() ? "" : " as " + query.viewer)
                                + " found " + std::to_string (count) + " of " + std::to_string (page.total);
    return { makeReply (LIST_PRESETS_RESPONSE, payload.data(), payload.size()), summary, "ok", {} };
}

ServiceOutcome PresetService::download (const PresetMetaData& wanted, const ServiceRequest& request)
{
    const std::string author = fieldText (wanted.author);
    const std::string name = fieldText (wanted.name);
    const std::string summary = quoted (name) + " by " + quoted (author);

    std::string whyNotChecked;
    const auto viewer = viewerOf (request, whyNotChecked);
    if (! viewer.has_value())
        return error (kBusy, summary + whyNotChecked);
    // Any empty result from the store, whatever the reason, is answered as not found.
    const auto bytes = store.loadPreset (author, name, *viewer);
    if (! bytes.has_value())
        return error ("preset not found", summary);
    return { makeReply (DOWNLOAD_PRESET_RESPONSE, bytes->data(), bytes->size()),
             summary + ", " + std::to_string (bytes->size()) + " bytes",
             "ok",
             {} };
}

ServiceOutcome PresetService::upload (const std::vector<std::uint8_t>& bytes, const PresetMetaData& description,
                                      const ServiceRequest& request)
{
    // The name is sanitised before use, so the stored name and the log line show the same text.
    const std::string name = sanitiseClientText (fieldText (description.name), kMaxTextBytes);
    const std::string summary = quoted (name) + " from " + quoted (request.email);

    // Upload is the only check here that passes true. Its summary marks a registered outcome as a
    // new account.
    const auto outcome = credentials.check (request.email, request.password, request.clientAddress, true);
    // Credentials are checked before the content, so a bad password is reported as such even when
    // the preset is damaged.
    if (outcome == CredentialChecker::Outcome::busy || outcome == CredentialChecker::Outcome::limited)
        return error (kBusy, summary + notChecked (outcome));
    if (outcome == CredentialChecker::Outcome::rejected)
        return error (kBadCredentials, summary);

    if (bytes.empty())
        return error ("Preset is empty", summary);
    if (! solvane::image::isAcceptable (bytes.data(), bytes.size()))
        return error ("not a valid SolvaneKV preset", summary);
    // A name of only spaces, or one left empty after sanitising, is refused.
    if (name.find_first_not_of (' ') == std::string::npos)
        return error ("preset name is empty", summary);

    StoredPresetInfo info;
    info.name = name;
    // The author is always the signed-in email, never the description's author field.
    info.author = request.email;
    info.comments = sanitiseClientText (fieldText (description.comments), kMaxTextBytes);
    info.lastModified = serverclock::utcTimeText();
    info.categories = description.categories & kAllPresetCategoryBits;
    info.isPublic = description.presetPublic != 0;
    info.programVersion = std::max (0, description.programVersion);
    // A failed save means the account was removed after the check, and it is answered as bad
    // credentials. presetStored runs only after a successful save.
    if (! store.savePreset (info, bytes, serverclock::modificationStamp()))
        return error (kBadCredentials, summary + " (account removed meanwhile)");
    if (settings.presetStored)
        settings.presetStored();

    return ok (summary + (outcome == CredentialChecker::Outcome::registered ? " (new account)" : "")
               + (info.isPublic ? " public" : " private"));
}

ServiceOutcome PresetService::remove (const PresetMetaData& description, const ServiceRequest& request)
{
    const std::string author = fieldText (description.author);
    const std::string name = fieldText (description.name);
    const std::string summary = quoted (name) + " by " + quoted (author) + " from " + quoted (request.email);

    const auto outcome = credentials.check (request.email, request.password, request.clientAddress, false);
    if (outcome == CredentialChecker::Outcome::busy || outcome == CredentialChecker::Outcome::limited)
        return error (kBusy, summary + notChecked (outcome));
    if (outcome == CredentialChecker::Outcome::rejected)
        return error (kBadCredentials, summary);
    // The signed-in email must equal the author named in the request, so only the author's own
    // presets can be deleted.
    if (author != request.email)
        return error ("only the author can delete this preset", summary);

    // Deleting what is already gone succeeds: a replayed deletion must not fail.
    const bool existed = store.deletePreset (author, name);
    return ok (summary + (existed ? "" : " (was not stored)"));
}

ServiceOutcome PresetService::metadata()
{
    // Only programVersion is filled in, with the latest version from the settings; every other
    // field stays as in the empty record.
    PresetMetaData m = makeEmptyPresetMetaData();
    m.programVersion = settings.latestProgramVersion;
    return { makeReply (ASK_FOR_METADATA_RESPONSE, &m, sizeof m),
             "version " + std::to_string (settings.latestProgramVersion),
             "ok",
             {} };
}
