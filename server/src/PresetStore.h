#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the server keeps about one preset besides its bytes.
struct StoredPresetInfo
{
    std::string name;
    std::string author; // the account e-mail that uploaded it
    std::string comments;
    std::string lastModified; // "%Y-%m-%d %H:%M:%S", UTC
    std::int32_t categories = 0;
    bool isPublic = true;
    std::int32_t programVersion = 0;
};

struct PresetQuery
{
    std::string search;          // lower-case; matches name, author or comments
    std::int32_t categories = 0; // 0: any category, else any of these bits
    std::string viewer;          // an authenticated account sees its private presets too
    int offset = 0;
    int limit = 40;
};

struct PresetPage
{
    int total = 0; // all matches, not just this page
    std::vector<StoredPresetInfo> presets;
};

struct Account
{
    std::string email;
    std::string passwordHash; // crypto_pwhash string of the password's MD5 hex
    std::string createdAt;
};

// What becomes of an account's presets when the account is removed.
struct AccountRemoval
{
    enum class Outcome
    {
        removed,
        noSuchAccount,
        noSuchHeir,   // the account named to receive the presets does not exist
        nameCollision // the heir already has presets of the same names
    };
    Outcome outcome = Outcome::noSuchAccount;
    std::int64_t presets = 0;            // presets deleted or handed over
    std::vector<std::string> collisions; // with nameCollision: the names both accounts use
};

// A token bucket kept in the storage, so every server process on one
// database spends the same budget.
struct FailureBudget
{
    double capacity = 10.0;       // failures allowed at once
    double refillPerSecond = 0.0; // failures forgiven per second
};

// A preset waiting for its preview, as one worker claimed it.
struct PreviewJob
{
    std::int64_t presetId = 0;
    std::int64_t modifiedAt = 0; // the version of the preset being rendered
    std::string author, name;
    std::int32_t categories = 0;
    std::vector<std::uint8_t> image;
};

// What a render gave. No audio (and a problem) when the preset makes none:
// the preset is then not queued again until it changes.
struct PreviewResult
{
    std::vector<std::uint8_t> audio;   // Ogg Vorbis
    std::vector<std::uint8_t> profile; // loudness, one byte a slice
    std::string problem;
};

struct StoredPreview
{
    std::vector<std::uint8_t> audio;
    std::vector<std::uint8_t> profile;
};

struct KeyPairTexts
{
    std::string publicKey;
    std::string privateKey;
};

// The server's storage. Every implementation keeps the same schema and passes
// every value as a bound parameter. Safe to call from several threads.
class PresetStore
{
public:
    virtual ~PresetStore() = default;

    virtual std::optional<KeyPairTexts> loadKeyPair() = 0;
    // Stores the pair unless one exists (replace: overwrite); returns the pair in force.
    virtual KeyPairTexts storeKeyPair (const KeyPairTexts& keys, bool replace) = 0;

    // False when the e-mail already has an account.
    virtual bool addAccount (const Account& account) = 0;
    // Removes the account with its presets in one transaction, or hands its
    // presets to `heir` (another existing account) when heir is not empty.
    // Presets must never outlive their account: whoever registers the e-mail
    // again would own them, private ones included.
    virtual AccountRemoval removeAccount (const std::string& email, const std::string& heir = {}) = 0;
    // Replaces a password hash only while it is still `previousHash`.
    virtual bool replacePasswordHash (const std::string& email, const std::string& previousHash, const std::string& newHash) = 0;
    virtual std::vector<Account> listAccounts() = 0;
    virtual std::optional<Account> findAccount (const std::string& email) = 0;

    // Inserts or replaces the preset with this author and name. modifiedAt
    // (microseconds) orders listings, newest first. False (nothing stored)
    // when the author has no account, e.g. it was removed a moment ago.
    virtual bool savePreset (const StoredPresetInfo& info, const std::vector<std::uint8_t>& data, std::int64_t modifiedAt) = 0;
    virtual PresetPage listPresets (const PresetQuery& query) = 0;
    // The bytes of a preset the viewer may see (an empty viewer: public
    // presets only), and what is kept about it when info is given.
    virtual std::optional<std::vector<std::uint8_t>> loadPreset (const std::string& author, const std::string& name,
                                                                 const std::string& viewer, StoredPresetInfo* info = nullptr) = 0;
    virtual bool deletePreset (const std::string& author, const std::string& name) = 0;
    virtual std::int64_t countPresets() = 0;

    // Previews. The queue is what the storage holds: every public preset
    // whose preview is missing or was made from an older version of it, so
    // several server processes share the work and a restart loses none.
    //
    // Takes the newest such preset that no other worker holds (or whose
    // holder's lease ended before nowMicros) and holds it for `worker` until
    // leaseUntilMicros.
    virtual std::optional<PreviewJob> claimPreviewJob (const std::string& worker, std::int64_t nowMicros, std::int64_t leaseUntilMicros) = 0;
    // Keeps the result for the version the job rendered and ends the hold.
    virtual void finishPreviewJob (const PreviewJob& job, const PreviewResult& result) = 0;
    // The preview of a public preset's current version, when it has one.
    virtual std::optional<StoredPreview> loadPreview (const std::string& author, const std::string& name) = 0;
    // Public presets whose current version has no preview yet.
    virtual std::int64_t countPendingPreviews() = 0;
    // For each (author, name): whether loadPreview would find a preview.
    virtual std::vector<bool> previewsExist (const std::vector<std::pair<std::string, std::string>>& presets) = 0;

    // True while the subject has at least one failure left in its budget.
    virtual bool failureBudgetLeft (const std::string& subject, const FailureBudget& budget, std::int64_t nowMicros) = 0;
    // Spends `units` failures of the subject's budget (never below empty).
    virtual void spendFailure (const std::string& subject, const FailureBudget& budget, std::int64_t nowMicros, double units = 1.0) = 0;

    // A cheap round trip through the storage; throws when it cannot be used.
    virtual void checkHealth() = 0;
    // The storage's own consistency check; the empty text when it passes.
    virtual std::string integrityProblems() = 0;
};

// "sqlite://presets.db" (relative to the current folder), "sqlite:///abs/path.db",
// or "postgresql://user:password@host:port/database" ("postgres://" too).
// Throws std::runtime_error with a readable text when the storage cannot be used.
std::unique_ptr<PresetStore> openPresetStore (const std::string& url, int connections);

// The storage URL with any password replaced by "***", for log lines.
std::string redactStorageUrl (const std::string& url);
