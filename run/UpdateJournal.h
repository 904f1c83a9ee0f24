#pragma once
// The update journal: a UTF-8 text file beside the working database (KRX.LOG
// for KRX.MDB), one block per run appended to it, one line per change made.
// While a journal exists it is the run's journal (RunSettings::Journal), so
// the procedures reach it through util/Journal.h without knowing it.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/Journal.h"

namespace su::run {

class UpdateJournal final : public RunJournal {
  public:
    enum class Kind { Update, Creation };
    // Starts the block of one run and installs the journal. With `toFile`
    // false the block is only kept (the plan prints it).
    UpdateJournal(Kind kind, const std::string& workName, const std::string& templateName,
                  bool toFile = true);
    ~UpdateJournal() override;
    UpdateJournal(const UpdateJournal&) = delete;
    UpdateJournal& operator=(const UpdateJournal&) = delete;

    // Names under `privateFolder` are written as under `shownFolder` (the
    // plan works on a copy but shows the names the real run would show).
    void ShowFolderAs(const std::string& privateFolder, const std::string& shownFolder);
    // Where deleted records go; by default beside the working database.
    void SetRejectsFile(const std::string& fileName) { rejectsFile_ = fileName; }

    // The outcome line and the end of the block.
    void Finish(const std::string& outcome, int exitStatus);
    // What is done when the program ends at once (after the outcome line):
    // the files of the run that no destructor will remove then.
    void AtProgramEnd(std::function<void()> action) { atProgramEnd_ = std::move(action); }
    void ProgramEnds(int exitStatus) override;
    // Until then (or the block's end) the lines are only kept, then written
    // in one append: a run the lock refuses cannot split another's block.
    void DatabaseHeld() override;
    // Lines of a transaction wait for its outermost commit; those of one
    // undone (or left open when the program ends) say so.
    void TransactionBegins(int level) override;
    void TransactionEnds(int level, bool committed) override;
    std::string Shown(const std::string& text) const override;

    void Line(const std::string& text) override;
    void Repair(const std::string& table, int64_t count, const std::string& reason,
                bool kept) override;
    void Message(const std::string& text, const std::string& answer, bool isError) override;
    std::string RejectsFile() const override { return rejectsFile_; }
    std::string RunTime() const override { return runTime_; }

    const std::string& FileName() const { return fileName_; }
    const std::string& ShownName() const { return shownName_; }
    const std::vector<std::string>& Block() const { return block_; }
    const std::vector<std::string>& Repairs() const { return repairs_; }
    int64_t KeptCount() const { return kept_; }
    int64_t DeletedCount() const { return deleted_; }
    bool ErrorReported() const { return errors_ > 0; }
    bool WriteFailed() const { return writeFailed_; }
    // Records that go without a repair: with the tables and fields the
    // template lacks, and those the TARVIS.INI statements change or delete.
    bool DropsData() const;
    int64_t IniRecords() const;
    // The summary's last paragraph: the records kept and the journal's name.
    std::string SummaryParagraph() const;

  private:
    // Writes the lines not yet in the file, when they may go there.
    void Flush();

    std::string fileName_;     // the journal's file, as found on disk
    std::string rejectsFile_;  // the rejected records' file, as found on disk
    std::string shownName_;    // both as the names given show them
    std::string shownRejects_;
    std::string runTime_;
    std::string workName_;
    Kind kind_;
    std::function<void()> atProgramEnd_;
    std::string privateFolder_;
    std::string shownFolder_;
    // The journal's open file: appended to, never through a link, and only
    // when it is a regular file (a FIFO under its name would never open).
    class File {
      public:
        File() = default;
        ~File() { Close(); }
        File(const File&) = delete;
        File& operator=(const File&) = delete;
        // A journal it makes takes the owner, group and mode of model.
        bool Open(const std::string& name, const std::string& model);
        bool IsOpen() const { return fd_ >= 0; }
        // Appends under the file's lock; `resumed` is put first when another
        // writer appended since this one's last text.
        bool Append(const std::string& text, const std::string& resumed = {});
        void Close() noexcept;

      private:
        int fd_ = -1;
        off_t end_ = -1;  // the file's end after our last append
    };
    File file_;
    bool toFile_;
    bool writeFailed_ = false;
    bool finished_ = false;
    bool held_ = false;  // lines go to the file as they come
    std::vector<std::string> block_;
    size_t written_ = 0;  // lines of block_ in the file
    // An open transaction: where it began in block_, repairs_ and the counts.
    struct Mark {
        int Level;
        size_t Lines;
        size_t Repairs;
        int64_t Deleted;
        int64_t Kept;
    };
    std::vector<Mark> marks_;
    std::vector<std::string> repairs_;
    int64_t kept_ = 0;
    int64_t deleted_ = 0;
    int errors_ = 0;
    RunJournal* previous_ = nullptr;
};

// The name of a file beside a database, with another extension: KRX.MDB ->
// KRX.LOG ("LOG"), lower case when the database's extension is.
std::string BesideDatabase(const std::string& databaseName, const std::string& extension);

}  // namespace su::run
