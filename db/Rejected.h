#pragma once
// The records a repair deletes are kept: while a KeptDeletions lives, every
// record deleted from its table (by a statement or through a recordset) is
// copied by the deleting statement itself into a private table of the
// connection, and Keep() moves those copies into the rejected-records
// database (KRX.REJ beside KRX.MDB: one table per source table, the source's
// fields plus RunTime and Reason). Called inside the transaction of the
// deletion, before its commit, the copies and the deletion are one.

#include <cstdint>
#include <string>
#include <vector>

#include "db/Engine.h"

namespace su::db {

class KeptDeletions {
  public:
    // With an empty `rejectsFile` nothing is kept (a procedure run without
    // a run journal). Raises when the file cannot take the records: the
    // repair then deletes nothing.
    KeptDeletions(const TableDef& table, const std::string& rejectsFile, const std::string& runTime,
                  const std::string& reason);
    ~KeptDeletions();
    KeptDeletions(const KeptDeletions&) = delete;
    KeptDeletions& operator=(const KeptDeletions&) = delete;

    bool Active() const { return active_; }
    // Moves the records deleted since the last call into the rejected-records
    // database; returns how many. Inside the deletion's transaction.
    int64_t Keep();

  private:
    void Release() noexcept;

    TableDef source_;
    std::string table_;
    // Open while the rejected-records file cannot be attached to the
    // working file's connection (its texts are stored otherwise).
    Database rejects_;
    std::string moveStatement_;
    bool active_ = false;
};

// While it lives, deleting records of `table` changes no other table: where
// a relation would take the deletion on into related records (a cascade, or
// a key set to Null), the deletion fails with 3200 as under a relation that
// restricts it; so does a trigger of the file's that deletes or changes
// records of another table. A record a relation of the file protected
// before this run's transfer left the relations out is kept likewise. A
// repair thus never takes related records with it unseen.
class DeletionStaysInTable {
  public:
    explicit DeletionStaysInTable(const TableDef& table);
    ~DeletionStaysInTable();
    DeletionStaysInTable(const DeletionStaysInTable&) = delete;
    DeletionStaysInTable& operator=(const DeletionStaysInTable&) = delete;

  private:
    void Release() noexcept;

    TableDef table_;
    std::vector<std::string> triggers_;
};

// What KeptDeletions raises when the rejected-records file cannot take
// records (a link, a folder or other special file, a damaged file): the
// description names the file and what is wrong with it, and nothing has
// been written to or through it.
inline constexpr int32_t kRejectsUnusable = kPathFileAccess;

// The names of the two columns the rejected-records tables add.
inline constexpr const char* kRejectedRunTime = "RunTime";
inline constexpr const char* kRejectedReason = "Reason";

}  // namespace su::db
