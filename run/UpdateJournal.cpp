#include "run/UpdateJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <utility>

#include "db/FileLock.h"
#include "util/Errors.h"
#include "util/RunSettings.h"
#include "util/Utilities.h"

namespace su::run {
namespace {

std::string Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

const char* YesNo(bool value) {
    return value ? "да" : "нет";
}

// A journal line never spans lines: the line breaks of a message become " / ".
std::string OneLine(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            if (!out.empty() && out.back() != ' ') out += ' ';
            out += "/ ";
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

std::string BesideDatabase(const std::string& databaseName, const std::string& extension) {
    std::string path = databaseName;
    try {
        path = ResolvePath(databaseName);
    } catch (const EngineError&) {  // NOLINT(bugprone-empty-catch): the name as given will do
    }
    return db::SiblingFileName(path, extension);
}

namespace {

// A file beside the database as the user's name shows its folder, under the
// name it has on disk: a database found without regard to letter case
// (lower.MDB for lower.mdb) has its journal as lower.log, not lower.LOG.
std::string ShownBeside(const std::string& workName, const std::string& onDisk) {
    const size_t sep = onDisk.find_last_of("/\\");
    return AddBackslash(GetFolderName(workName)) +
           (sep == std::string::npos ? onDisk : onDisk.substr(sep + 1));
}

}  // namespace

UpdateJournal::UpdateJournal(Kind kind, const std::string& workName,
                             const std::string& templateName, bool toFile)
    : fileName_(BesideDatabase(workName, "LOG")),
      rejectsFile_(BesideDatabase(workName, "REJ")),
      shownName_(ShownBeside(workName, fileName_)),
      shownRejects_(ShownBeside(workName, rejectsFile_)),
      runTime_(Now()),
      workName_(workName),
      kind_(kind),
      toFile_(toFile) {
    const RunSettings& s = Settings();
    previous_ = s.Journal;
    Settings().Journal = this;
    Line("==== " + runTime_ + (kind == Kind::Update ? " Обновление" : " Создание"));
    Line("Пользователь: " + db::CurrentUserName() + ", машина: " + db::CurrentMachineName());
    Line(std::string("Программа: structupdate ") + SU_VERSION_TEXT);
    Line("Рабочая база: " + workName);
    Line("Шаблон: " + templateName);
    Line(std::string("Параметры: резервная копия ") + YesNo(s.IsBackup) + ", восстановление " +
         YesNo(s.IsRepair) + ", метод 2 " + YesNo(s.IsRefresh) + ", без вопросов " +
         YesNo(s.IsAuto));
}

UpdateJournal::~UpdateJournal() {
    if (!finished_) Finish("прервано", -1);
    Settings().Journal = previous_;
}

void UpdateJournal::ShowFolderAs(const std::string& privateFolder, const std::string& shownFolder) {
    privateFolder_ = privateFolder;
    shownFolder_ = shownFolder;
    for (std::string& line : block_) line = Shown(line);
}

std::string UpdateJournal::Shown(const std::string& text) const {
    if (privateFolder_.empty()) return text;
    std::string shown = text;
    for (size_t at = shown.find(privateFolder_); at != std::string::npos;
         at = shown.find(privateFolder_, at + shownFolder_.size()))
        shown.replace(at, privateFolder_.size(), shownFolder_);
    return shown;
}

bool UpdateJournal::File::Open(const std::string& name, const std::string& model) {
    Close();
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    fd_ = ::open(name.c_str(), kFlags);
    if (fd_ < 0 && errno == ENOENT) {
        fd_ = ::open(name.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
        // The journal is for everyone who updates the file, not only for
        // whoever ran first in a shared folder.
        if (fd_ >= 0) {
            std::string like = model;
            try {
                like = ResolvePath(model);
            } catch (const EngineError&) {  // NOLINT(bugprone-empty-catch): the name as given
            }
            ShareLike(name, like);
        } else if (errno == EEXIST) {  // another run made it just now
            fd_ = ::open(name.c_str(), kFlags);
        }
    }
    struct stat st {};
    if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) Close();
    return IsOpen();
}

bool UpdateJournal::File::Append(const std::string& text, const std::string& resumed) {
    if (fd_ < 0) return false;
    // Two runs of one file append to one journal: each append is whole, and
    // lines that follow another run's block come under a header again.
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st {};
    const bool interleaved = end_ >= 0 && fstat(fd_, &st) == 0 && st.st_size != end_;
    const std::string all = interleaved ? resumed + text : text;
    size_t done = 0;
    bool written = true;
    while (done < all.size()) {
        const ssize_t n = ::write(fd_, all.data() + done, all.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            written = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    end_ = fstat(fd_, &st) == 0 ? st.st_size : -1;
    flock(fd_, LOCK_UN);
    return written;
}

void UpdateJournal::File::Close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    end_ = -1;
}

void UpdateJournal::Flush() {
    if (!toFile_ || writeFailed_ || !held_ || !marks_.empty() || written_ >= block_.size()) return;
    // Appended, never rewritten: earlier runs' blocks stay as they are.
    std::string text;
    for (size_t i = written_; i < block_.size(); ++i) text += block_[i] + '\n';
    written_ = block_.size();
    const bool written =
        (file_.IsOpen() || file_.Open(fileName_, workName_)) &&
        file_.Append(text, "==== " + runTime_ +
                               (kind_ == Kind::Update ? " Обновление" : " Создание") +
                               " (продолжение)\n");
    if (!written) {
        // Said once; the update goes on without its journal.
        writeFailed_ = true;
        std::cerr << "Журнал обновления " << shownName_ << " записать не удалось\n";
    }
}

void UpdateJournal::Line(const std::string& text) {
    if (finished_) return;
    block_.push_back(Shown(OneLine(text)));
    Flush();
}

void UpdateJournal::TransactionBegins(int level) {
    marks_.push_back(Mark{level, block_.size(), repairs_.size(), deleted_, kept_});
}

void UpdateJournal::TransactionEnds(int level, bool committed) {
    size_t first = marks_.size();
    while (first > 0 && marks_[first - 1].Level >= level) --first;
    if (first == marks_.size()) return;
    if (!committed) {
        const Mark& mark = marks_[first];
        // A message was shown all the same; the changes were not made.
        for (size_t i = mark.Lines; i < block_.size(); ++i)
            if (block_[i].rfind("Сообщение: ", 0) != 0) block_[i] = "Отменено: " + block_[i];
        repairs_.resize(mark.Repairs);
        deleted_ = mark.Deleted;
        kept_ = mark.Kept;
    }
    marks_.resize(first);
    Flush();
}

void UpdateJournal::Repair(const std::string& table, int64_t count, const std::string& reason,
                           bool kept) {
    if (count <= 0) return;
    deleted_ += count;
    if (kept) kept_ += count;
    const std::string line = "Удалены записи: " + table + ", " + std::to_string(count) + ", " +
                             reason + "; " +
                             (kept ? "сохранены в " + shownRejects_ : "не сохранены");
    repairs_.push_back(line);
    Line(line);
}

void UpdateJournal::Message(const std::string& text, const std::string& answer, bool isError) {
    if (isError) ++errors_;
    Line("Сообщение: " + text + " / Ответ: " + answer);
}

void UpdateJournal::DatabaseHeld() {
    if (held_ || finished_) return;
    held_ = true;
    Flush();
}

void UpdateJournal::Finish(const std::string& outcome, int exitStatus) {
    if (finished_) return;
    // A transaction still open now is never committed: the program ends.
    if (!marks_.empty()) TransactionEnds(marks_.front().Level, false);
    // A block not written yet goes whole, with its end and the empty line.
    const bool wasHeld = held_;
    held_ = false;
    Line("Итог: " + outcome + "; код завершения " + std::to_string(exitStatus));
    Line("==== " + Now() + " Конец");
    block_.emplace_back();
    held_ = wasHeld || toFile_;
    Flush();
    block_.pop_back();
    finished_ = true;
    file_.Close();
}

void UpdateJournal::ProgramEnds(int exitStatus) {
    Finish(workName_ + (kind_ == Kind::Update ? " обновить не удалось" : " создать не удалось") +
               ": выполнение программы остановлено из сообщения об ошибке.",
           exitStatus);
    if (atProgramEnd_) std::exchange(atProgramEnd_, nullptr)();
}

bool UpdateJournal::DropsData() const {
    for (const std::string& line : block_)
        if (line.rfind("Таблица удалена: ", 0) == 0 || line.rfind("Поле удалено: ", 0) == 0)
            return true;
    return false;
}

int64_t UpdateJournal::IniRecords() const {
    const std::string done = "Запрос TARVIS.INI выполнен: ";
    const std::string count = ", записей: ";
    int64_t records = 0;
    for (const std::string& line : block_) {
        if (const size_t at = line.rfind(count);
            line.rfind(done, 0) == 0 && at != std::string::npos)
            records += std::strtoll(line.c_str() + at + count.size(), nullptr, 10);
    }
    return records;
}

std::string UpdateJournal::SummaryParagraph() const {
    std::string text;
    if (deleted_ > 0) {
        text = "В файле " + shownRejects_ +
               " сохранено удаленных записей: " + std::to_string(kept_) + ".\n";
    } else if (DropsData() || IniRecords() > 0) {
        // "No records were deleted" would be untrue where a dropped table or
        // an INI statement took some: only the repairs are spoken for then.
        text = "Исправления данных записей не удаляли.\n";
    } else {
        text = "Записи не удалялись.\n";
    }
    if (toFile_ && writeFailed_)
        return text + "Журнал обновления " + shownName_ + " записать не удалось.";
    return text + "Журнал обновления: " + shownName_;
}

}  // namespace su::run
