#include "PostgresPresetStore.h"

#include "ConnectionPool.h"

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
)sql";

// $1 search, $2 category bits, $3 viewer.
const char* const kListFilter =
    " WHERE ($1 = '' OR strpos(lower(name), $1) > 0 OR strpos(lower(author), $1) > 0 OR strpos(lower(comments), $1) > 0)"
    " AND ($2 = 0 OR (categories & $2) <> 0)"
    " AND (is_public = 1 OR author = $3)";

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

    bool removeAccount (const std::string& email) override
    {
        return run ([&] (pqxx::work& w) {
            return w.exec_params ("DELETE FROM accounts WHERE email = $1", email).affected_rows() == 1;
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

    void savePreset (const StoredPresetInfo& info, const std::vector<std::uint8_t>& data, std::int64_t modifiedAt) override
    {
        run ([&] (pqxx::work& w) {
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
            return 0;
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
                                          query.search, query.categories, query.viewer, query.limit, query.offset);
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
                                              query.search, query.categories, query.viewer);
                page.total = c[0][0].as<int>();
            }
            return page;
        });
    }

    std::optional<std::vector<std::uint8_t>> loadPreset (const std::string& author, const std::string& name,
                                                         const std::string& viewer) override
    {
        return run ([&] (pqxx::work& w) -> std::optional<std::vector<std::uint8_t>> {
            const auto r = w.exec_params ("SELECT d.data FROM presets p JOIN preset_data d ON d.preset_id = p.id"
                                          " WHERE p.author = $1 AND p.name = $2 AND (p.is_public = 1 OR p.author = $3)",
                                          author, name, viewer);
            if (r.empty())
                return std::nullopt;
            const pqxx::binarystring bytes (r[0][0]);
            return std::vector<std::uint8_t> (bytes.data(), bytes.data() + bytes.size());
        });
    }

    bool deletePreset (const std::string& author, const std::string& name) override
    {
        return run ([&] (pqxx::work& w) {
            w.exec_params ("DELETE FROM preset_data WHERE preset_id IN (SELECT id FROM presets WHERE author = $1 AND name = $2)", author, name);
            return w.exec_params ("DELETE FROM presets WHERE author = $1 AND name = $2", author, name).affected_rows() == 1;
        });
    }

    std::int64_t countPresets() override
    {
        return run ([] (pqxx::work& w) { return w.exec ("SELECT count(*) FROM presets")[0][0].as<std::int64_t>(); });
    }

private:
    // Runs one transaction; a connection that broke is replaced and the
    // transaction tried once more on a fresh one.
    template <typename Body>
    auto run (Body&& body) -> decltype (body (std::declval<pqxx::work&>()))
    {
        for (int attempt = 0;; ++attempt)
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
                if (attempt > 0)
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
