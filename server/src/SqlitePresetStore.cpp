#include "SqlitePresetStore.h"

#include "ConnectionPool.h"

#include <sqlite3.h>

#include <mutex>
#include <stdexcept>

namespace
{
constexpr int kBusyTimeoutMs = 10000;

const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS server_keys (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    public_key TEXT NOT NULL,
    private_key TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS accounts (
    email TEXT PRIMARY KEY,
    password_hash TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS presets (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    author TEXT NOT NULL,
    name TEXT NOT NULL,
    comments TEXT NOT NULL,
    categories INTEGER NOT NULL,
    is_public INTEGER NOT NULL,
    program_version INTEGER NOT NULL,
    last_modified TEXT NOT NULL,
    modified_at BIGINT NOT NULL,
    UNIQUE (author, name)
);
CREATE INDEX IF NOT EXISTS presets_by_modification ON presets (modified_at DESC, id DESC);
CREATE TABLE IF NOT EXISTS preset_data (
    preset_id INTEGER PRIMARY KEY REFERENCES presets (id),
    data BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS previews (
    preset_id INTEGER PRIMARY KEY,
    modified_at BIGINT NOT NULL,
    audio BLOB NOT NULL,
    profile BLOB NOT NULL,
    problem TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS preview_claims (
    preset_id INTEGER PRIMARY KEY,
    worker TEXT NOT NULL,
    held_until BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS failure_budgets (
    subject TEXT PRIMARY KEY,
    tokens DOUBLE PRECISION NOT NULL,
    updated_at BIGINT NOT NULL,
    capacity DOUBLE PRECISION NOT NULL,
    refill_per_second DOUBLE PRECISION NOT NULL
);
)sql";

// A trigram index over the searched texts, kept by triggers: a search of
// three or more characters reads the few rows it can match instead of
// every row. The row filter still decides, so results are as without it.
const char* const kSearchIndex = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS presets_text USING fts5 (name, author, comments, content = 'presets', content_rowid = 'id', tokenize = 'trigram');
CREATE TRIGGER IF NOT EXISTS presets_text_insert AFTER INSERT ON presets BEGIN
    INSERT INTO presets_text (rowid, name, author, comments) VALUES (new.id, new.name, new.author, new.comments);
END;
CREATE TRIGGER IF NOT EXISTS presets_text_delete AFTER DELETE ON presets BEGIN
    INSERT INTO presets_text (presets_text, rowid, name, author, comments) VALUES ('delete', old.id, old.name, old.author, old.comments);
END;
CREATE TRIGGER IF NOT EXISTS presets_text_update AFTER UPDATE ON presets BEGIN
    INSERT INTO presets_text (presets_text, rowid, name, author, comments) VALUES ('delete', old.id, old.name, old.author, old.comments);
    INSERT INTO presets_text (rowid, name, author, comments) VALUES (new.id, new.name, new.author, new.comments);
END;
)sql";

// The shortest search the trigram index can answer.
constexpr std::size_t kIndexedSearchBytes = 3;

// A budget's tokens at ?2 (microseconds), refilled at ?3 per second up to ?4.
const char* const kTokensNow = "min(?4, tokens + (?2 - updated_at) * ?3 / 1000000.0)";

// The preset bytes live in their own table, so searching and listing read
// compact rows only.

// The filter shared by the count and the page query: ?1 search, ?2 category
// bits, ?3 viewer, ?6 the search as a phrase of the trigram index.
std::string listFilter (const std::string& search)
{
    std::string filter = " WHERE (?1 = '' OR instr(lower(name), ?1) > 0 OR instr(lower(author), ?1) > 0 OR instr(lower(comments), ?1) > 0)"
                         " AND (?2 = 0 OR (categories & ?2) != 0)"
                         " AND (is_public = 1 OR author = ?3)";
    if (search.size() >= kIndexedSearchBytes)
        filter += " AND id IN (SELECT rowid FROM presets_text WHERE presets_text MATCH ?6)";
    return filter;
}

// The search text as one phrase of the index: any character may appear.
std::string phraseOf (const std::string& search)
{
    std::string phrase = "\"";
    for (const char c : search)
    {
        phrase += c;
        if (c == '"')
            phrase += '"';
    }
    return phrase + "\"";
}

// A public preset whose current version has no preview (made or refused).
// A preview made from the preset's current version.
const char* const kPreviewCurrent = "v.preset_id = p.id AND v.modified_at = p.modified_at";

const char* const kPreviewPending =
    " p.is_public = 1 AND NOT EXISTS (SELECT 1 FROM previews v WHERE v.preset_id = p.id AND v.modified_at = p.modified_at)";

class Database
{
public:
    explicit Database (const std::string& path)
    {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2 (path.c_str(), &db, flags, nullptr) != SQLITE_OK)
        {
            const std::string message = db != nullptr ? sqlite3_errmsg (db) : "out of memory";
            sqlite3_close (db);
            throw std::runtime_error ("cannot open SQLite storage " + path + ": " + message);
        }
        sqlite3_busy_timeout (db, kBusyTimeoutMs);
        execute ("PRAGMA journal_mode=WAL");
        // FULL: a commit is on disc before the client hears "ok", so an
        // acknowledged upload survives a crash of the machine, not only of the
        // process (NORMAL in WAL mode can lose the last commits on power loss).
        execute ("PRAGMA synchronous=FULL");
    }
    ~Database() { sqlite3_close (db); }

    void execute (const char* sql)
    {
        char* error = nullptr;
        if (sqlite3_exec (db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        {
            const std::string message = error != nullptr ? error : "unknown error";
            sqlite3_free (error);
            throw std::runtime_error ("SQLite: " + message);
        }
    }

    sqlite3* handle() const noexcept { return db; }

private:
    sqlite3* db = nullptr;
};

// One prepared statement with bound parameters, finalised on scope exit.
class Statement
{
public:
    Statement (Database& database, const std::string& sql) : db (database.handle())
    {
        if (sqlite3_prepare_v2 (db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            fail();
    }
    ~Statement() { sqlite3_finalize (stmt); }

    Statement& bind (int index, const std::string& text)
    {
        check (sqlite3_bind_text (stmt, index, text.data(), (int) text.size(), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind (int index, std::int64_t value)
    {
        check (sqlite3_bind_int64 (stmt, index, value));
        return *this;
    }
    Statement& bindReal (int index, double value)
    {
        check (sqlite3_bind_double (stmt, index, value));
        return *this;
    }
    Statement& bindBlob (int index, const std::vector<std::uint8_t>& data)
    {
        // An empty vector may have no data pointer, which SQLite would store as NULL.
        if (data.empty())
            check (sqlite3_bind_zeroblob (stmt, index, 0));
        else
            check (sqlite3_bind_blob (stmt, index, data.data(), (int) data.size(), SQLITE_TRANSIENT));
        return *this;
    }

    // True while a row is available.
    bool step()
    {
        const int rc = sqlite3_step (stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }

    std::string text (int column) const
    {
        const auto* p = sqlite3_column_text (stmt, column);
        return p == nullptr ? std::string() : std::string (reinterpret_cast<const char*> (p), (std::size_t) sqlite3_column_bytes (stmt, column));
    }
    std::int64_t integer (int column) const { return sqlite3_column_int64 (stmt, column); }
    double real (int column) const { return sqlite3_column_double (stmt, column); }
    std::vector<std::uint8_t> blob (int column) const
    {
        const auto* p = static_cast<const std::uint8_t*> (sqlite3_column_blob (stmt, column));
        const int n = sqlite3_column_bytes (stmt, column);
        return p == nullptr ? std::vector<std::uint8_t>() : std::vector<std::uint8_t> (p, p + n);
    }
    int changes() const { return sqlite3_changes (db); }

private:
    void check (int rc)
    {
        if (rc != SQLITE_OK)
            fail();
    }
    [[noreturn]] void fail() { throw std::runtime_error (std::string ("SQLite: ") + sqlite3_errmsg (db)); }

    sqlite3* db;
    sqlite3_stmt* stmt = nullptr;
};

// A transaction that rolls back unless committed.
class Transaction
{
public:
    Transaction (Database& database, const char* begin) : db (database) { db.execute (begin); }
    ~Transaction()
    {
        if (! done)
        {
            try
            {
                db.execute ("ROLLBACK");
            }
            catch (...)
            {
            }
        }
    }
    void commit()
    {
        db.execute ("COMMIT");
        done = true;
    }

private:
    Database& db;
    bool done = false;
};

class SqlitePresetStore final : public PresetStore
{
public:
    SqlitePresetStore (const std::string& path, int connections)
        : pool ([path] { return std::make_unique<Database> (path); }, connections)
    {
        auto db = pool.lease();
        db->execute ("BEGIN IMMEDIATE");
        try
        {
            db->execute (kSchema);
            bool indexed = false;
            {
                Statement s (*db, "SELECT 1 FROM sqlite_master WHERE name = 'presets_text'");
                indexed = s.step();
            }
            db->execute (kSearchIndex);
            // A library from before the index: fill it from the rows once.
            if (! indexed)
                db->execute ("INSERT INTO presets_text (presets_text) VALUES ('rebuild')");
            db->execute ("COMMIT");
        }
        catch (...)
        {
            db->execute ("ROLLBACK");
            throw;
        }
    }

    std::optional<KeyPairTexts> loadKeyPair() override
    {
        auto db = pool.lease();
        Statement s (*db, "SELECT public_key, private_key FROM server_keys WHERE id = 1");
        if (! s.step())
            return std::nullopt;
        return KeyPairTexts { s.text (0), s.text (1) };
    }

    KeyPairTexts storeKeyPair (const KeyPairTexts& keys, bool replace) override
    {
        {
            const std::lock_guard<std::mutex> oneWriter (writeLock);
            auto db = pool.lease();
            Statement s (*db, replace ? "INSERT INTO server_keys (id, public_key, private_key) VALUES (1, ?1, ?2)"
                                        " ON CONFLICT (id) DO UPDATE SET public_key = excluded.public_key, private_key = excluded.private_key"
                                      : "INSERT INTO server_keys (id, public_key, private_key) VALUES (1, ?1, ?2)"
                                        " ON CONFLICT (id) DO NOTHING");
            s.bind (1, keys.publicKey).bind (2, keys.privateKey).step();
        }
        return *loadKeyPair();
    }

    bool addAccount (const Account& account) override
    {
        const std::lock_guard<std::mutex> oneWriter (writeLock);
        auto db = pool.lease();
        Statement s (*db, "INSERT INTO accounts (email, password_hash, created_at) VALUES (?1, ?2, ?3) ON CONFLICT (email) DO NOTHING");
        s.bind (1, account.email).bind (2, account.passwordHash).bind (3, account.createdAt).step();
        return s.changes() == 1;
    }

    AccountRemoval removeAccount (const std::string& email, const std::string& heir) override
    {
        const std::lock_guard<std::mutex> oneWriter (writeLock);
        auto db = pool.lease();
        Transaction transaction (*db, "BEGIN IMMEDIATE");
        AccountRemoval result;
        if (! accountExists (*db, email))
            return result;
        if (! heir.empty())
        {
            if (heir == email || ! accountExists (*db, heir))
            {
                result.outcome = AccountRemoval::Outcome::noSuchHeir;
                return result;
            }
            Statement clash (*db, "SELECT name FROM presets WHERE author = ?1 AND name IN (SELECT name FROM presets WHERE author = ?2) ORDER BY name");
            clash.bind (1, email).bind (2, heir);
            while (clash.step())
                result.collisions.push_back (clash.text (0));
            if (! result.collisions.empty())
            {
                result.outcome = AccountRemoval::Outcome::nameCollision;
                return result;
            }
            Statement move (*db, "UPDATE presets SET author = ?2 WHERE author = ?1");
            move.bind (1, email).bind (2, heir).step();
            result.presets = move.changes();
        }
        else
        {
            for (const char* table : { "preset_data", "previews", "preview_claims" })
            {
                Statement d (*db, std::string ("DELETE FROM ") + table + " WHERE preset_id IN (SELECT id FROM presets WHERE author = ?1)");
                d.bind (1, email).step();
            }
            Statement p (*db, "DELETE FROM presets WHERE author = ?1");
            p.bind (1, email).step();
            result.presets = p.changes();
        }
        Statement a (*db, "DELETE FROM accounts WHERE email = ?1");
        a.bind (1, email).step();
        transaction.commit();
        result.outcome = AccountRemoval::Outcome::removed;
        return result;
    }

    bool replacePasswordHash (const std::string& email, const std::string& previousHash, const std::string& newHash) override
    {
        const std::lock_guard<std::mutex> oneWriter (writeLock);
        auto db = pool.lease();
        Statement s (*db, "UPDATE accounts SET password_hash = ?3 WHERE email = ?1 AND password_hash = ?2");
        s.bind (1, email).bind (2, previousHash).bind (3, newHash).step();
        return s.changes() == 1;
    }

    std::vector<Account> listAccounts() override
    {
        auto db = pool.lease();
        Statement s (*db, "SELECT email, password_hash, created_at FROM accounts ORDER BY email");
        std::vector<Account> accounts;
        while (s.step())
            accounts.push_back ({ s.text (0), s.text (1), s.text (2) });
        return accounts;
    }

    std::optional<Account> findAccount (const std::string& email) override
    {
        auto db = pool.lease();
        Statement s (*db, "SELECT email, password_hash, created_at FROM accounts WHERE email = ?1");
        s.bind (1, email);
        if (! s.step())
            return std::nullopt;
        return Account { s.text (0), s.text (1), s.text (2) };
    }

    bool savePreset (const StoredPresetInfo& info, const std::vector<std::uint8_t>& data, std::int64_t modifiedAt) override
    {
        const std::lock_guard<std::mutex> oneWriter (writeLock);
        auto db = pool.lease();
        Transaction transaction (*db, "BEGIN IMMEDIATE");
        if (! accountExists (*db, info.author))
            return false;
        std::int64_t id = 0;
        {
            Statement s (*db,
                         "INSERT INTO presets (author, name, comments, categories, is_public, program_version, last_modified, modified_at)"
                         " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"
                         " ON CONFLICT (author, name) DO UPDATE SET comments = excluded.comments, categories = excluded.categories,"
                         " is_public = excluded.is_public, program_version = excluded.program_version,"
                         " last_modified = excluded.last_modified, modified_at = excluded.modified_at"
                         " RETURNING id");
            s.bind (1, info.author)
                .bind (2, info.name)
                .bind (3, info.comments)
                .bind (4, (std::int64_t) info.categories)
                .bind (5, (std::int64_t) (info.isPublic ? 1 : 0))
                .bind (6, (std::int64_t) info.programVersion)
                .bind (7, info.lastModified)
                .bind (8, modifiedAt);
            if (! s.step())
                throw std::runtime_error ("SQLite: the preset row was not written");
            id = s.integer (0);
            while (s.step())
            {
            }
        }
        Statement d (*db, "INSERT INTO preset_data (preset_id, data) VALUES (?1, ?2) ON CONFLICT (preset_id) DO UPDATE SET data = excluded.data");
        d.bind (1, id).bindBlob (2, data).step();
        transaction.commit();
        return true;
    }

    PresetPage listPresets (const PresetQuery& query) override
    {
        auto db = pool.lease();
        // One read transaction: the total and the page come from the same snapshot.
        Transaction transaction (*db, "BEGIN");
        PresetPage page;
        {
            Statement count (*db, std::string ("SELECT count(*) FROM presets") + listFilter (query.search));
            bindFilter (count, query);
            if (count.step())
                page.total = (int) count.integer (0);

            Statement rows (*db, std::string ("SELECT name, author, comments, last_modified, categories, is_public, program_version FROM presets")
                                     + listFilter (query.search) + " ORDER BY modified_at DESC, id DESC LIMIT ?4 OFFSET ?5");
            bindFilter (rows, query);
            rows.bind (4, (std::int64_t) query.limit).bind (5, (std::int64_t) query.offset);
            while (rows.step())
                page.presets.push_back ({ rows.text (0), rows.text (1), rows.text (2), rows.text (3), (std::int32_t) rows.integer (4),
                                          rows.integer (5) != 0, (std::int32_t) rows.integer (6) });
        }
        transaction.commit();
        return page;
    }

    std::optional<std::vector<std::uint8_t>> loadPreset (const std::string& author, const std::string& name,
                                                         const std::string& viewer, StoredPresetInfo* info) override
    {
        auto db = pool.lease();
        Statement s (*db, "SELECT d.data, p.name, p.author, p.comments, p.last_modified, p.categories, p.is_public, p.program_version"
                          " FROM presets p JOIN preset_data d ON d.preset_id = p.id"
                          " WHERE p.author = ?1 AND p.name = ?2 AND (p.is_public = 1 OR p.author = ?3)");
        s.bind (1, author).bind (2, name).bind (3, viewer);
        if (! s.step())
            return std::nullopt;
        if (info != nullptr)
            *info = { s.text (1), s.text (2), s.text (3), s.text (4), (std::int32_t) s.integer (5), s.integer (6) != 0,
                      (std::int32_t) s.integer (7) };
        return s.blob (0);
    }

    bool deletePreset (const std::string& author, const std::string& name) override
    {
        const std::lock_guard<std::mutex> oneWriter (writeLock);
        auto db = pool.lease();
        Transaction transaction (*db, "BEGIN IMMEDIATE");
        for (const char* table : { "preset_data", "previews", "preview_claims" })
        {
            Statement d (*db, std::string ("DELETE FROM ") + table + " WHERE preset_id IN (SELECT id FROM presets WHERE author = ?1 AND name = ?2)");
            d.bind (1, author).bind (2, name).step();
        }
        Statement s (*db, "DELETE FROM presets WHERE author = ?1 AND name = ?2");
        s.bind (1, author).bind (2, name).step();
        const bool removed = s.changes() == 1;
        transaction.commit();
        return removed;
    }

    std::int64_t countPresets() override
    {
        auto db = pool.lease();
        Statement s (*db, "SELECT count(*) FROM presets");
        return s.step() ? s.integer (0) : 0;
    }

    std::optional<PreviewJob> claimPreviewJob (const std::string& worker, std::int64_t nowMicros, std::int64_t leaseUntilMicros) override
    {
        const std::lock_guard<std::mutex> oneWriter (writeLock);
        auto db = pool.lease();
        Transaction transaction (*db, "BEGIN IMMEDIATE");
        PreviewJob job;
        {
            Statement s (*db, std::string ("SELECT p.id, p.modified_at, p.author, p.name, p.categories, d.data"
                                           " FROM presets p JOIN preset_data d ON d.preset_id = p.id WHERE")
                                  + kPreviewPending
                                  + " AND NOT EXISTS (SELECT 1 FROM preview_claims c WHERE c.preset_id = p.id AND c.held_until >= ?1)"
                                    " ORDER BY p.modified_at DESC, p.id DESC LIMIT 1");
            s.bind (1, nowMicros);
            if (! s.step())
                return std::nullopt;
            job = { s.integer (0), s.integer (1), s.text (2), s.text (3), (std::int32_t) s.integer (4), s.blob (5) };
        }
        Statement claim (*db, "INSERT INTO preview_claims (preset_id, worker, held_until) VALUES (?1, ?2, ?3)"
                              " ON CONFLICT (preset_id) DO UPDATE SET worker = excluded.worker, held_until = excluded.held_until");
        claim.bind (1, job.presetId).bind (2, worker).bind (3, leaseUntilMicros).step();
        transaction.commit();
        return job;
    }

    void finishPreviewJob (const PreviewJob& job, const PreviewResult& result) override
    {
        const std::lock_guard<std::mutex> oneWriter (writeLock);
        auto db = pool.lease();
        Transaction transaction (*db, "BEGIN IMMEDIATE");
        {
            // Kept only while the preset exists, and never over a preview of a newer version.
            Statement s (*db, "INSERT INTO previews (preset_id, modified_at, audio, profile, problem)"
                              " SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS (SELECT 1 FROM presets WHERE id = ?1)"
                              " ON CONFLICT (preset_id) DO UPDATE SET modified_at = excluded.modified_at, audio = excluded.audio,"
                              " profile = excluded.profile, problem = excluded.problem WHERE previews.modified_at <= excluded.modified_at");
            s.bind (1, job.presetId).bind (2, job.modifiedAt).bindBlob (3, result.audio).bindBlob (4, result.profile).bind (5, result.problem).step();
        }
        Statement release (*db, "DELETE FROM preview_claims WHERE preset_id = ?1");
        release.bind (1, job.presetId).step();
        transaction.commit();
    }

    std::optional<StoredPreview> loadPreview (const std::string& author, const std::string& name) override
    {
        auto db = pool.lease();
        Statement s (*db, std::string ("SELECT v.audio, v.profile FROM presets p JOIN previews v ON ") + kPreviewCurrent
                              + " WHERE p.author = ?1 AND p.name = ?2 AND p.is_public = 1 AND length(v.audio) > 0");
        s.bind (1, author).bind (2, name);
        if (! s.step())
            return std::nullopt;
        return StoredPreview { s.blob (0), s.blob (1) };
    }

    std::vector<bool> previewsExist (const std::vector<std::pair<std::string, std::string>>& presets) override
    {
        auto db = pool.lease();
        std::vector<bool> exist;
        for (const auto& [author, name] : presets)
        {
            Statement s (*db, std::string ("SELECT 1 FROM presets p JOIN previews v ON ") + kPreviewCurrent
                                  + " WHERE p.author = ?1 AND p.name = ?2 AND p.is_public = 1 AND length(v.audio) > 0");
            s.bind (1, author).bind (2, name);
            exist.push_back (s.step());
        }
        return exist;
    }

    std::int64_t countPendingPreviews() override
    {
        auto db = pool.lease();
        Statement s (*db, std::string ("SELECT count(*) FROM presets p WHERE") + kPreviewPending);
        return s.step() ? s.integer (0) : 0;
    }

    bool failureBudgetLeft (const std::string& subject, const FailureBudget& budget, std::int64_t nowMicros) override
    {
        auto db = pool.lease();
        Statement s (*db, std::string ("SELECT ") + kTokensNow + " FROM failure_budgets WHERE subject = ?1");
        bindBudget (s, subject, budget, nowMicros);
        return ! s.step() || s.real (0) >= 1.0;
    }

    void spendFailure (const std::string& subject, const FailureBudget& budget, std::int64_t nowMicros, double units) override
    {
        const std::lock_guard<std::mutex> oneWriter (writeLock);
        auto db = pool.lease();
        Transaction transaction (*db, "BEGIN IMMEDIATE");
        {
            Statement s (*db, std::string ("INSERT INTO failure_budgets (subject, tokens, updated_at, capacity, refill_per_second) VALUES (?1, max(0, ?4 - ?5), ?2, ?4, ?3)"
                                           " ON CONFLICT (subject) DO UPDATE SET tokens = max(0, ")
                                  + kTokensNow + " - ?5), updated_at = ?2, capacity = ?4, refill_per_second = ?3");
            bindBudget (s, subject, budget, nowMicros);
            s.bindReal (5, units);
            s.step();
        }
        // Full buckets say nothing: forget them, so the table stays small.
        {
            Statement prune (*db, "DELETE FROM failure_budgets WHERE tokens + (?1 - updated_at) * refill_per_second / 1000000.0 >= capacity");
            prune.bind (1, nowMicros);
            prune.step();
        }
        transaction.commit();
    }

    void checkHealth() override
    {
        auto db = pool.lease();
        Statement s (*db, "SELECT count(*) FROM server_keys");
        s.step();
    }

    std::string integrityProblems() override
    {
        auto db = pool.lease();
        std::string problems;
        {
            Statement s (*db, "PRAGMA integrity_check");
            while (s.step())
                if (s.text (0) != "ok")
                    problems += s.text (0) + "\n";
        }
        Statement orphans (*db, "SELECT (SELECT count(*) FROM presets p LEFT JOIN preset_data d ON d.preset_id = p.id WHERE d.preset_id IS NULL),"
                                " (SELECT count(*) FROM preset_data d LEFT JOIN presets p ON p.id = d.preset_id WHERE p.id IS NULL)");
        if (orphans.step() && (orphans.integer (0) != 0 || orphans.integer (1) != 0))
            problems += std::to_string (orphans.integer (0)) + " presets without data, " + std::to_string (orphans.integer (1))
                        + " data rows without preset\n";
        return problems;
    }

private:
    static bool accountExists (Database& db, const std::string& email)
    {
        Statement s (db, "SELECT 1 FROM accounts WHERE email = ?1");
        s.bind (1, email);
        return s.step();
    }

    // ?1 subject, ?2 now, ?3 refill per second, ?4 capacity (unused numbers bind harmlessly).
    static void bindBudget (Statement& s, const std::string& subject, const FailureBudget& budget, std::int64_t nowMicros)
    {
        s.bind (1, subject).bind (2, nowMicros).bindReal (3, budget.refillPerSecond).bindReal (4, budget.capacity);
    }

    static void bindFilter (Statement& s, const PresetQuery& query)
    {
        s.bind (1, query.search).bind (2, (std::int64_t) query.categories).bind (3, query.viewer);
        if (query.search.size() >= kIndexedSearchBytes)
            s.bind (6, phraseOf (query.search));
    }

    ConnectionPool<Database> pool;
    // SQLite lets one writer in at a time and makes the others sleep and
    // retry; queueing them here instead keeps write latency even.
    std::mutex writeLock;
};
} // namespace

std::unique_ptr<PresetStore> openSqlitePresetStore (const std::string& path, int connections)
{
    return std::make_unique<SqlitePresetStore> (path, connections);
}
