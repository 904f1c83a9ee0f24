#pragma once
// A legacy Jet file (.MDB of Jet 3 and Jet 4, ACE) read through mdbtools:
// its catalog, the definitions of its tables and their records, decoded into
// the engine's value type. Only this reader's source includes mdbtools.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/Variant.h"

namespace su::db::mdb {

// Column types as the Jet file stores them.
enum JetType : int {
    kJetBool = 0x01,
    kJetByte = 0x02,
    kJetInt = 0x03,
    kJetLong = 0x04,
    kJetMoney = 0x05,
    kJetFloat = 0x06,
    kJetDouble = 0x07,
    kJetDateTime = 0x08,
    kJetBinary = 0x09,
    kJetText = 0x0a,
    kJetOle = 0x0b,
    kJetMemo = 0x0c,
    kJetRepId = 0x0f,
    kJetNumeric = 0x10,
    kJetComplex = 0x12,
};

// Catalog object types (MSysObjects as mdbtools numbers them).
enum JetObjectType : int { kJetObjectTable = 1, kJetObjectQuery = 5, kJetObjectLinked = 6 };

// Named properties as the file holds them: name and mdbtools' text of the
// value ("yes"/"no" for truth values).
using JetProperties = std::vector<std::pair<std::string, std::string>>;

struct JetColumn {
    std::string Name;
    int Type = 0;
    int Size = 0;             // characters for text, bytes otherwise
    bool AutoNumber = false;  // a Long numbering itself
    bool AutoGuid = false;    // a replication ID made by the engine
    JetProperties Properties;
};

struct JetIndexKey {
    int Column = 0;  // position in JetTable::Columns
    bool Descending = false;
};

struct JetIndex {
    std::string Name;
    bool Primary = false;
    bool Foreign = false;  // the index of a relation, made by Jet for it
    bool Unique = false;
    bool IgnoreNulls = false;
    bool Required = false;
    std::vector<JetIndexKey> Keys;
};

struct JetTable {
    std::string Name;
    bool System = false;
    bool Hidden = false;
    int64_t NextAutoNumber = 0;  // the value the file gives the next record, 0 when unknown
    std::vector<JetColumn> Columns;
    std::vector<JetIndex> Indexes;
    JetProperties Properties;
};

struct JetObject {
    std::string Name;
    int Type = 0;
    int32_t Flags = 0;
};

class JetReader {
  public:
    // Opens the file read-only. Jet 3 texts are decoded from `jet3Charset`.
    // Raises 3049 when mdbtools cannot read the file, 3001 when the code page
    // is not known to iconv.
    JetReader(const std::string& path, const std::string& displayName,
              const std::string& jet3Charset);
    ~JetReader();
    JetReader(const JetReader&) = delete;
    JetReader& operator=(const JetReader&) = delete;

    // 0 Jet 3, 1 Jet 4, 2 and more the ACE formats.
    int Version() const;
    uint16_t CodePage() const;
    uint16_t LanguageId() const;

    std::vector<JetObject> Catalog() const;
    // Raises 3049 when the table's definition cannot be read.
    JetTable ReadTable(const std::string& name) const;
    // Calls `record` once per record, values in column order; memory does not
    // depend on the number of records. Raises 3049 when the table cannot be read.
    void ReadRecords(const std::string& table,
                     const std::function<void(const std::vector<Variant>&)>& record) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace su::db::mdb
