#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the server keeps about one preset besides its bytes.
struct StoredPresetInfo
{
    std::string name;
    std::string author; // the account e-mail that uploaded it
    std::string comments;
    std::string lastModified; // "%Y-%m-%d %H:%M:%S", server local time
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
    virtual bool removeAccount (const std::string& email) = 0;
    virtual std::vector<Account> listAccounts() = 0;
    virtual std::optional<Account> findAccount (const std::string& email) = 0;

    // Inserts or replaces the preset with this author and name. modifiedAt
    // (microseconds) orders listings, newest first.
    virtual void savePreset (const StoredPresetInfo& info, const std::vector<std::uint8_t>& data, std::int64_t modifiedAt) = 0;
    virtual PresetPage listPresets (const PresetQuery& query) = 0;
    // The bytes of a preset the viewer may see.
    virtual std::optional<std::vector<std::uint8_t>> loadPreset (const std::string& author, const std::string& name,
                                                                 const std::string& viewer) = 0;
    virtual bool deletePreset (const std::string& author, const std::string& name) = 0;
    virtual std::int64_t countPresets() = 0;
};

// "sqlite://presets.db" (relative to the current folder), "sqlite:///abs/path.db",
// or "postgresql://user:password@host:port/database" ("postgres://" too).
// Throws std::runtime_error with a readable text when the storage cannot be used.
std::unique_ptr<PresetStore> openPresetStore (const std::string& url, int connections);

// The storage URL with any password replaced by "***", for log lines.
std::string redactStorageUrl (const std::string& url);
