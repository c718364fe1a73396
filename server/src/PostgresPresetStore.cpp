#include "PostgresPresetStore.h"

#include "ConnectionPool.h"
#include "Log.h"

#include <pqxx/pqxx>

#include <stdexcept>

namespace
{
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
    id BIGSERIAL PRIMARY KEY,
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
    preset_id BIGINT PRIMARY KEY REFERENCES presets (id),
    data BYTEA NOT NULL
);
CREATE TABLE IF NOT EXISTS previews (
    preset_id BIGINT PRIMARY KEY,
    modified_at BIGINT NOT NULL,
    audio BYTEA NOT NULL,
    profile BYTEA NOT NULL,
    problem TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS preview_claims (
    preset_id BIGINT PRIMARY KEY,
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

// A budget's tokens at $2 (microseconds), refilled at $3 per second up to $4.
const char* const kTokensNow = "LEAST($4::float8, failure_budgets.tokens + ($2::bigint - failure_budgets.updated_at) * $3::float8 / 1000000.0)";

// Trigram indexes over the searched texts (pg_trgm, a trusted extension):
// a search of three or more characters reads the rows it can match.
const char* const kSearchIndex = R"sql(
CREATE EXTENSION IF NOT EXISTS pg_trgm;
CREATE INDEX IF NOT EXISTS presets_name_trigrams ON presets USING gin (lower(name) gin_trgm_ops);
CREATE INDEX IF NOT EXISTS presets_author_trigrams ON presets USING gin (lower(author) gin_trgm_ops);
CREATE INDEX IF NOT EXISTS presets_comments_trigrams ON presets USING gin (lower(comments) gin_trgm_ops);
)sql";

// $1 search as a LIKE pattern ("%text%", its % _ \\ escaped; "" for none),
// $2 category bits, $3 viewer.
const char* const kListFilter =
    " WHERE ($1 = '' OR lower(name) LIKE $1 OR lower(author) LIKE $1 OR lower(comments) LIKE $1)"
    " AND ($2 = 0 OR (categories & $2) <> 0)"
    " AND (is_public = 1 OR author = $3)";

std::string containsPattern (const std::string& search)
{
    if (search.empty())
        return {};
    std::string pattern = "%";
    for (const char c : search)
    {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

// A public preset whose current version has no preview (made or refused).
// A preview made from the preset's current version.
const char* const kPreviewCurrent = "v.preset_id = p.id AND v.modified_at = p.modified_at";

const char* const kPreviewPending =
    " p.is_public = 1 AND NOT EXISTS (SELECT 1 FROM previews v WHERE v.preset_id = p.id AND v.modified_at = p.modified_at)";

// Several servers may start on one empty database at once: the schema is
// created under an advisory lock.
constexpr long kSchemaLockId = 0x536f4b56; // "SoKV"

class PostgresPresetStore final : public PresetStore
{
public:
    PostgresPresetStore (const std::string& url, int connections)
        : pool ([url] { return std::make_unique<pqxx::connection> (url); }, connections)
    {
        run ([] (pqxx::work& w) {
            w.exec_params ("SELECT pg_advisory_xact_lock($1)", kSchemaLockId);
            w.exec (kSchema);
            return 0;
        });
        // Without the extension (a server that lacks it) searches still work, by reading every row.
        try
        {
            run ([] (pqxx::work& w) {
                w.exec_params ("SELECT pg_advisory_xact_lock($1)", kSchemaLockId);
                w.exec (kSearchIndex);
                return 0;
            });
        }
        catch (const std::exception& e)
        {
            logLine (std::string ("PostgreSQL storage without its search index: ") + e.what());
        }
    }

    std::optional<KeyPairTexts> loadKeyPair() override
    {
        return run ([] (pqxx::work& w) -> std::optional<KeyPairTexts> {
            const auto r = w.exec ("SELECT public_key, private_key FROM server_keys WHERE id = 1");
            if (r.empty())
                return std::nullopt;
            return KeyPairTexts { r[0][0].as<std::string>(), r[0][1].as<std::string>() };
        });
    }

    KeyPairTexts storeKeyPair (const KeyPairTexts& keys, bool replace) override
    {
        return run ([&] (pqxx::work& w) {
            w.exec_params (replace ? "INSERT INTO server_keys (id, public_key, private_key) VALUES (1, $1, $2)"
                                     " ON CONFLICT (id) DO UPDATE SET public_key = excluded.public_key, private_key = excluded.private_key"
                                   : "INSERT INTO server_keys (id, public_key, private_key) VALUES (1, $1, $2)"
                                     " ON CONFLICT (id) DO NOTHING",
                           keys.publicKey, keys.privateKey);
            const auto r = w.exec ("SELECT public_key, private_key FROM server_keys WHERE id = 1");
            return KeyPairTexts { r[0][0].as<std::string>(), r[0][1].as<std::string>() };
        });
    }

    bool addAccount (const Account& account) override
    {
        return run ([&] (pqxx::work& w) {
            const auto r = w.exec_params ("INSERT INTO accounts (email, password_hash, created_at) VALUES ($1, $2, $3)"
                                          " ON CONFLICT (email) DO NOTHING",
                                          account.email, account.passwordHash, account.createdAt);
            return r.affected_rows() == 1;
        });
    }

    AccountRemoval removeAccount (const std::string& email, const std::string& heir) override
    {
        return run ([&] (pqxx::work& w) {
            AccountRemoval result;
            // Locking the account row keeps a racing upload (which checks the
            // account first) from adding a preset the removal would miss.
            if (w.exec_params ("SELECT 1 FROM accounts WHERE email = $1 FOR UPDATE", email).empty())
                return result;
            if (! heir.empty())
            {
                if (heir == email || w.exec_params ("SELECT 1 FROM accounts WHERE email = $1 FOR SHARE", heir).empty())
                {
                    result.outcome = AccountRemoval::Outcome::noSuchHeir;
                    return result;
                }
                for (const auto& row : w.exec_params ("SELECT name FROM presets WHERE author = $1"
                                                      " AND name IN (SELECT name FROM presets WHERE author = $2) ORDER BY name",
                                                      email, heir))
                    result.collisions.push_back (row[0].as<std::string>());
                if (! result.collisions.empty())
                {
                    result.outcome = AccountRemoval::Outcome::nameCollision;
                    return result;
                }
                result.presets = w.exec_params ("UPDATE presets SET author = $2 WHERE author = $1", email, heir).affected_rows();
            }
            else
            {
                for (const char* table : { "preset_data", "previews", "preview_claims" })
                    w.exec_params (std::string ("DELETE FROM ") + table + " WHERE preset_id IN (SELECT id FROM presets WHERE author = $1)", email);
                result.presets = w.exec_params ("DELETE FROM presets WHERE author = $1", email).affected_rows();
            }
            w.exec_params ("DELETE FROM accounts WHERE email = $1", email);
            result.outcome = AccountRemoval::Outcome::removed;
            return result;
        });
    }

    bool replacePasswordHash (const std::string& email, const std::string& previousHash, const std::string& newHash) override
    {
        return run ([&] (pqxx::work& w) {
            return w.exec_params ("UPDATE accounts SET password_hash = $3 WHERE email = $1 AND password_hash = $2", email, previousHash,
                                  newHash)
                       .affected_rows()
                   == 1;
        });
    }

    std::vector<Account> listAccounts() override
    {
        return run ([] (pqxx::work& w) {
            std::vector<Account> accounts;
            for (const auto& row : w.exec ("SELECT email, password_hash, created_at FROM accounts ORDER BY email"))
                accounts.push_back ({ row[0].as<std::string>(), row[1].as<std::string>(), row[2].as<std::string>() });
            return accounts;
        });
    }

    std::optional<Account> findAccount (const std::string& email) override
    {
        return run ([&] (pqxx::work& w) -> std::optional<Account> {
            const auto r = w.exec_params ("SELECT email, password_hash, created_at FROM accounts WHERE email = $1", email);
            if (r.empty())
                return std::nullopt;
            return Account { r[0][0].as<std::string>(), r[0][1].as<std::string>(), r[0][2].as<std::string>() };
        });
    }

    bool savePreset (const StoredPresetInfo& info, const std::vector<std::uint8_t>& data, std::int64_t modifiedAt) override
    {
        return run ([&] (pqxx::work& w) {
            // Holding the account row keeps a concurrent removal of the
            // account from leaving this preset behind.
            if (w.exec_params ("SELECT 1 FROM accounts WHERE email = $1 FOR SHARE", info.author).empty())
                return false;
            const auto row = w.exec_params1 (
                "INSERT INTO presets (author, name, comments, categories, is_public, program_version, last_modified, modified_at)"
                " VALUES ($1, $2, $3, $4, $5, $6, $7, $8)"
                " ON CONFLICT (author, name) DO UPDATE SET comments = excluded.comments, categories = excluded.categories,"
                " is_public = excluded.is_public, program_version = excluded.program_version,"
                " last_modified = excluded.last_modified, modified_at = excluded.modified_at"
                " RETURNING id",
                info.author, info.name, info.comments, info.categories, info.isPublic ? 1 : 0, info.programVersion, info.lastModified,
                modifiedAt);
            w.exec_params ("INSERT INTO preset_data (preset_id, data) VALUES ($1, $2)"
                           " ON CONFLICT (preset_id) DO UPDATE SET data = excluded.data",
                           row[0].as<std::int64_t>(), pqxx::binarystring (data.data(), data.size()));
            return true;
        });
    }

    PresetPage listPresets (const PresetQuery& query) override
    {
        return run ([&] (pqxx::work& w) {
            PresetPage page;
            // Total and page in one statement: both see the same snapshot.
            const auto r = w.exec_params (std::string ("SELECT name, author, comments, last_modified, categories, is_public, program_version,"
                                                       " count(*) OVER () FROM presets")
                                              + kListFilter + " ORDER BY modified_at DESC, id DESC LIMIT $4 OFFSET $5",
                                          containsPattern (query.search), query.categories, query.viewer, query.limit, query.offset);
            for (const auto& row : r)
            {
                page.presets.push_back ({ row[0].as<std::string>(), row[1].as<std::string>(), row[2].as<std::string>(),
                                          row[3].as<std::string>(), row[4].as<std::int32_t>(), row[5].as<int>() != 0,
                                          row[6].as<std::int32_t>() });
                page.total = row[7].as<int>();
            }
            if (r.empty() && query.offset > 0)
            {
                const auto c = w.exec_params (std::string ("SELECT count(*) FROM presets") + kListFilter,
                                              containsPattern (query.search), query.categories, query.viewer);
                page.total = c[0][0].as<int>();
            }
            return page;
        });
    }

    std::optional<std::vector<std::uint8_t>> loadPreset (const std::string& author, const std::string& name,
                                                         const std::string& viewer, StoredPresetInfo* info) override
    {
        return run ([&] (pqxx::work& w) -> std::optional<std::vector<std::uint8_t>> {
            const auto r = w.exec_params ("SELECT d.data, p.name, p.author, p.comments, p.last_modified, p.categories, p.is_public,"
                                          " p.program_version FROM presets p JOIN preset_data d ON d.preset_id = p.id"
                                          " WHERE p.author = $1 AND p.name = $2 AND (p.is_public = 1 OR p.author = $3)",
                                          author, name, viewer);
            if (r.empty())
                return std::nullopt;
            if (info != nullptr)
                *info = { r[0][1].as<std::string>(), r[0][2].as<std::string>(), r[0][3].as<std::string>(), r[0][4].as<std::string>(),
                          r[0][5].as<std::int32_t>(), r[0][6].as<int>() != 0, r[0][7].as<std::int32_t>() };
            const pqxx::binarystring bytes (r[0][0]);
            return std::vector<std::uint8_t> (bytes.data(), bytes.data() + bytes.size());
        });
    }

    bool deletePreset (const std::string& author, const std::string& name) override
    {
        return run ([&] (pqxx::work& w) {
            for (const char* table : { "preset_data", "previews", "preview_claims" })
                w.exec_params (std::string ("DELETE FROM ") + table + " WHERE preset_id IN (SELECT id FROM presets WHERE author = $1 AND name = $2)",
                               author, name);
            return w.exec_params ("DELETE FROM presets WHERE author = $1 AND name = $2", author, name).affected_rows() == 1;
        });
    }

    std::int64_t countPresets() override
    {
        return run ([] (pqxx::work& w) { return w.exec ("SELECT count(*) FROM presets")[0][0].as<std::int64_t>(); });
    }

    std::optional<PreviewJob> claimPreviewJob (const std::string& worker, std::int64_t nowMicros, std::int64_t leaseUntilMicros) override
    {
        return run ([&] (pqxx::work& w) -> std::optional<PreviewJob> {
            // One statement picks and holds: of two servers that pick the same
            // preset at once, the second finds the first's hold in force and
            // takes nothing this time.
            const auto claimed = w.exec_params (
                std::string ("INSERT INTO preview_claims (preset_id, worker, held_until)"
                             " SELECT p.id, $1, $3 FROM presets p WHERE")
                    + kPreviewPending
                    + " AND NOT EXISTS (SELECT 1 FROM preview_claims c WHERE c.preset_id = p.id AND c.held_until >= $2)"
                      " ORDER BY p.modified_at DESC, p.id DESC LIMIT 1"
                      " ON CONFLICT (preset_id) DO UPDATE SET worker = excluded.worker, held_until = excluded.held_until"
                      " WHERE preview_claims.held_until < $2"
                      " RETURNING preset_id",
                worker, nowMicros, leaseUntilMicros);
            if (claimed.empty())
                return std::nullopt;
            const auto r = w.exec_params ("SELECT p.id, p.modified_at, p.author, p.name, p.categories, d.data"
                                          " FROM presets p JOIN preset_data d ON d.preset_id = p.id WHERE p.id = $1",
                                          claimed[0][0].as<std::int64_t>());
            if (r.empty())
                return std::nullopt;
            const pqxx::binarystring image (r[0][5]);
            return PreviewJob { r[0][0].as<std::int64_t>(), r[0][1].as<std::int64_t>(), r[0][2].as<std::string>(),
                                r[0][3].as<std::string>(), r[0][4].as<std::int32_t>(),
                                std::vector<std::uint8_t> (image.data(), image.data() + image.size()) };
        });
    }

    void finishPreviewJob (const PreviewJob& job, const PreviewResult& result) override
    {
        run ([&] (pqxx::work& w) {
            // Kept only while the preset exists, and never over a preview of a newer version.
            w.exec_params ("INSERT INTO previews (preset_id, modified_at, audio, profile, problem)"
                           " SELECT $1, $2, $3, $4, $5 WHERE EXISTS (SELECT 1 FROM presets WHERE id = $1)"
                           " ON CONFLICT (preset_id) DO UPDATE SET modified_at = excluded.modified_at, audio = excluded.audio,"
                           " profile = excluded.profile, problem = excluded.problem WHERE previews.modified_at <= excluded.modified_at",
                           job.presetId, job.modifiedAt, pqxx::binarystring (result.audio.data(), result.audio.size()),
                           pqxx::binarystring (result.profile.data(), result.profile.size()), result.problem);
            w.exec_params ("DELETE FROM preview_claims WHERE preset_id = $1", job.presetId);
            return 0;
        });
    }

    std::optional<StoredPreview> loadPreview (const std::string& author, const std::string& name) override
    {
        return run ([&] (pqxx::work& w) -> std::optional<StoredPreview> {
            const auto r = w.exec_params (std::string ("SELECT v.audio, v.profile FROM presets p JOIN previews v ON ") + kPreviewCurrent
                                              + " WHERE p.author = $1 AND p.name = $2 AND p.is_public = 1 AND length(v.audio) > 0",
                                          author, name);
            if (r.empty())
                return std::nullopt;
            const pqxx::binarystring audio (r[0][0]), profile (r[0][1]);
            return StoredPreview { std::vector<std::uint8_t> (audio.data(), audio.data() + audio.size()),
                                   std::vector<std::uint8_t> (profile.data(), profile.data() + profile.size()) };
        });
    }

    std::vector<bool> previewsExist (const std::vector<std::pair<std::string, std::string>>& presets) override
    {
        return run ([&] (pqxx::work& w) {
            std::vector<bool> exist;
            for (const auto& [author, name] : presets)
                exist.push_back (! w.exec_params (std::string ("SELECT 1 FROM presets p JOIN previews v ON ") + kPreviewCurrent
                                                      + " WHERE p.author = $1 AND p.name = $2 AND p.is_public = 1 AND length(v.audio) > 0",
                                                  author, name)
                                       .empty());
            return exist;
        });
    }

    std::int64_t countPendingPreviews() override
    {
        return run ([] (pqxx::work& w) {
            return w.exec (std::string ("SELECT count(*) FROM presets p WHERE") + kPreviewPending)[0][0].as<std::int64_t>();
        });
    }

    bool failureBudgetLeft (const std::string& subject, const FailureBudget& budget, std::int64_t nowMicros) override
    {
        return run ([&] (pqxx::work& w) {
            const auto r = w.exec_params (std::string ("SELECT ") + kTokensNow + " FROM failure_budgets WHERE subject = $1", subject,
                                          nowMicros, budget.refillPerSecond, budget.capacity);
            return r.empty() || r[0][0].as<double>() >= 1.0;
        });
    }

    void spendFailure (const std::string& subject, const FailureBudget& budget, std::int64_t nowMicros, double units) override
    {
        run ([&] (pqxx::work& w) {
            // One statement: concurrent failures from several servers each take their token.
            w.exec_params (std::string ("INSERT INTO failure_budgets (subject, tokens, updated_at, capacity, refill_per_second)"
                                        " VALUES ($1, GREATEST(0, $4::float8 - $5::float8), $2, $4, $3)"
                                        " ON CONFLICT (subject) DO UPDATE SET tokens = GREATEST(0, ")
                               + kTokensNow + " - $5::float8), updated_at = GREATEST(failure_budgets.updated_at, $2::bigint), capacity = $4, refill_per_second = $3",
                           subject, nowMicros, budget.refillPerSecond, budget.capacity, units);
            // Full buckets say nothing: forget them, so the table stays small.
            w.exec_params ("DELETE FROM failure_budgets WHERE tokens + ($1::bigint - updated_at) * refill_per_second / 1000000.0 >= capacity",
                           nowMicros);
            return 0;
        });
    }

    void checkHealth() override
    {
        run ([] (pqxx::work& w) { return w.exec ("SELECT count(*) FROM server_keys")[0][0].as<int>(); });
    }

    std::string integrityProblems() override
    {
        // PostgreSQL keeps its own pages consistent; what can go wrong here is
        // the relation between the tables.
        return run ([] (pqxx::work& w) {
            std::string problems;
            const auto orphans = w.exec ("SELECT count(*) FROM presets p LEFT JOIN preset_data d ON d.preset_id = p.id WHERE d.preset_id IS NULL");
            if (orphans[0][0].as<long>() != 0)
                problems += orphans[0][0].as<std::string>() + " presets without data\n";
            const auto stray = w.exec ("SELECT count(*) FROM preset_data d LEFT JOIN presets p ON p.id = d.preset_id WHERE p.id IS NULL");
            if (stray[0][0].as<long>() != 0)
                problems += stray[0][0].as<std::string>() + " data rows without preset\n";
            return problems;
        });
    }

private:
    // Runs one transaction; a connection that broke is replaced and the
    // transaction tried once more on a fresh one. A transaction the database
    // rolled back to break a deadlock between server processes is run again.
    template <typename Body>
    auto run (Body&& body) -> decltype (body (std::declval<pqxx::work&>()))
    {
        constexpr int kRollbackRetries = 3;
        for (int broken = 0, rolledBack = 0;;)
        {
            auto connection = pool.lease();
            try
            {
                pqxx::work w (*connection);
                auto result = body (w);
                w.commit();
                return result;
            }
            catch (const pqxx::broken_connection&)
            {
                connection.discard();
                if (++broken > 1)
                    throw;
            }
            catch (const pqxx::transaction_rollback&)
            {
                if (++rolledBack > kRollbackRetries)
                    throw;
            }
        }
    }

    ConnectionPool<pqxx::connection> pool;
};
} // namespace

std::unique_ptr<PresetStore> openPostgresPresetStore (const std::string& url, int connections)
{
    try
    {
        return std::make_unique<PostgresPresetStore> (url, connections);
    }
    catch (const pqxx::failure& e)
    {
        throw std::runtime_error (std::string ("cannot use PostgreSQL storage: ") + e.what());
    }
}
