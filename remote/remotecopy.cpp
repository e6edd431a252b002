/*
 * Brings a remote store up to date with a local backup folder. The folder is walked and the store
 * listed; each file is then skipped if the record of earlier uploads or its checksum shows it is
 * already there, and queued otherwise. Several threads send the queue while each file is also read
 * back locally. Versions that are gone locally are removed from the remote only after a run
 * without failures, and the record is written last. The walk must come before the removal, which
 * takes a name's absence from it as proof that the version was pruned.
 */
#include "remote/remotecopy.h"

#include "backup/versionformat.h"
#include "platform/fileaccess.h"
#include "platform/replacefile.h"
#include "platform/runlock.h"
#include "remote/s3store.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace salvenda::remote {

namespace {

// The classic end record: its signature, 18 bytes, then the comment.
constexpr std::size_t kEndRecordSize = 22;
// 65535 is the longest comment the record's 16-bit length can tell, so the last 65557 bytes hold
// the whole record whatever its comment.
constexpr std::uint64_t kTailBytes = kEndRecordSize + 65535;

bool endsWithZip(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string end = name.substr(name.size() - 4);
    // The cast to unsigned char is needed because tolower() is undefined for negative values,
    // which the bytes of a UTF-8 name can be.
    std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return end == ".zip";
}

struct LocalFile {
    std::string path;  // relative, '/' between parts
    platform::NodeInfo info;
};

// What is remembered of an upload: the local file's size and time when it was sent, and the tag
// the store gave it. "-" stands for no tag.
struct Record {
    std::uint64_t size = 0;
    std::int64_t mtimeNanos = 0;
    std::string tag;
};

// One 64-bit number holds both parts: 1700000000 seconds become 1.7e18, well below the limit of
// about 9.2e18.
std::int64_t nanosOf(const platform::NodeInfo& info) { return info.mtimeSeconds * 1000000000 + info.mtimeNanos; }

// A record that is absent, too large or unreadable gives an empty map. That costs time but loses
// nothing: the files are then compared by checksum, or sent again where the store has no tag.
std::map<std::string, Record> readRecord(const std::string& path)
{
    std::map<std::string, Record> records;
    if (path.empty())
        return records;
    platform::InputFile file;
    platform::NodeInfo info;
    if (file.open(path, info) || info.size > 256 * 1024 * 1024)
        return records;
    std::string text(info.size, '\0');
    platform::SystemError error;
    std::size_t done = 0;
    // A read may return less than was asked for, hence the loop. If the file ends early, the whole
    // text is dropped rather than read in part.
    while (done < text.size()) {
        const auto got = file.read(reinterpret_cast<std::byte*>(text.data() + done), text.size() - done, error);
        if (got <= 0)
            return records;
        done += std::size_t(got);
    }
    std::size_t start = 0;
    while (start < text.size()) {
        // Without a final newline find() gives npos, and the minimum turns that into the end of
        // the text.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // "size mtime tag path"; a line that does not read so is ignored.
        const std::size_t a = line.find(' ');
        // A space that was not found is passed on as npos, so the one test of `c` covers all
        // three. Only the first three spaces separate, so a path may contain spaces: "5 170 abc a
        // b.zip" has the path "a b.zip".
        const std::size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        const std::size_t c = b == std::string::npos ? b : line.find(' ', b + 1);
        if (c == std::string::npos || c + 1 >= line.size())
            continue;
        // stoull() and stoll() throw on a field that is no number or is too large; that line is
        // dropped and the reading goes on.
        try {
            Record record {std::stoull(line.substr(0, a)), std::stoll(line.substr(a + 1, b - a - 1)),
                           line.substr(b + 1, c - b - 1)};
            records[line.substr(c + 1)] = record;
        } catch (const std::exception&) { }
    }
    return records;
}

platform::SystemError writeRecord(const std::string& path, const std::map<std::string, Record>& records)
{
    std::string text;
    for (const auto& [name, record] : records) {
        // A line break in a name would split its line in two. Such a file is left out and so has
        // no record on the next run.
        if (name.find('\n') != std::string::npos || name.find('\r') != std::string::npos)
            continue;
        text += std::to_string(record.size) + " " + std::to_string(record.mtimeNanos) + " "
                + (record.tag.empty() ? "-" : record.tag) + " " + name + "\n";
    }
    platform::ReplaceFile file;
    if (auto error = file.create(path))
        return error;
    if (auto error = file.write(reinterpret_cast<const std::byte*>(text.data()), text.size()))
        return error;
    // Reached only when the whole text was written; after a failed create or write nothing is
    // committed.
    return file.commit();
}

// One copy run. The result builds up in m_result across walk(), send() and removePruned(), so an
// object serves for a single run(). The store and the hooks are held by reference and must outlive
// it.
class RemoteCopy {
public:
    RemoteCopy(const std::string& source, RemoteStore& store, const RemoteCopyHooks& hooks)
        : m_source(source)
        , m_store(store)
        , m_hooks(hooks)
        , m_readBack(hooks.readBack ? hooks.readBack : &m_ownReadBack)
    { }

    RemoteCopyResult run()
    {
        // A folder that cannot be read does not stop the uploads, but its failure rules out the
        // removal further down.
        walk("");
        std::map<std::string, RemoteEntry> remote;
        try {
            for (auto& entry : m_store.list())
                remote.emplace(entry.path, std::move(entry));
        } catch (const RemoteError& error) {
            // Nothing has been sent yet, and the record file is left as it was.
            m_result.failures.push_back({"", error.fault(), error.detail(), std::nullopt, false});
            return m_result;
        }
        const auto records = readRecord(m_hooks.recordFile);
        std::map<std::string, Record> kept;

        // Which files need sending.
        std::vector<const LocalFile*> toSend;
        backup::CopyProgress progress;
        for (const LocalFile& file : m_files) {
            if (cancelled())
                return m_result;
            const auto there = remote.find(file.path);
            if (there != remote.end() && there->second.size == file.info.size) {
                const auto record = records.find(file.path);
                // The cheap proof: the local file has not changed since its upload and the remote
                // still has that upload's tag. The file's content is not read. A changed time
                // alone is enough to fall through to the checksum.
                if (record != records.end() && record->second.size == file.info.size
                    && record->second.mtimeNanos == nanosOf(file.info)
                    && (record->second.tag == there->second.tag
                        || (there->second.tag.empty() && record->second.tag == "-"))) {
                    kept[file.path] = record->second;
                    ++m_result.filesUnchanged;
                    continue;
                }
                if (!there->second.tag.empty()) {
                    std::vector<std::string> tags;
                    try {
                        // Without a usable record the local file is read to work out its tags. If
                        // one matches, the upload is taken as done and enters the record, so the
                        // next run can skip this reading.
                        tags = localS3Tags(m_source + "/" + file.path, m_hooks.cancel);
                    } catch (const RemoteError& error) {
                        if (error.fault() == Fault::Cancelled) {
                            m_result.cancelled = true;
                            return m_result;
                        }
                        // A local file that cannot be read is reported and not queued.
                        m_result.failures.push_back({file.path, error.fault(), error.detail(), std::nullopt, false});
                        continue;
                    }
                    if (std::find(tags.begin(), tags.end(), there->second.tag) != tags.end()) {
                        kept[file.path] = {file.info.size, nanosOf(file.info), there->second.tag};
                        ++m_result.filesUnchanged;
                        continue;
                    }
                    toSend.push_back(&file);
                    progress.bytesTotal += file.info.size;
                    continue;
                }
            }
            // Reached when the remote has no such file, has one of another size, or gives no tag
            // to compare with.
            toSend.push_back(&file);
            progress.bytesTotal += file.info.size;
        }
        progress.filesTotal = toSend.size();

        send(toSend, progress, kept);

        // Any failure so far forbids the removal: a folder that could not be read would make its
        // versions look pruned when they are still there.
        if (!m_result.cancelled && m_result.failures.empty() && m_versionsFolder)
            removePruned(remote);

        // A cancel during the sends also comes through here, so uploads that were completed before
        // it are recorded and not repeated.
        if (!m_hooks.recordFile.empty()) {
            // The records of files that are still there unchanged stay.
            for (const auto& [path, record] : records) {
                // These are files whose sending failed or never started. Their old record is still
                // true of the remote copy as long as the listed size and tag agree with it.
                if (!kept.count(path) && m_local.count(path)) {
                    const auto there = remote.find(path);
                    if (there != remote.end() && there->second.size == record.size && there->second.tag == record.tag)
                        kept.emplace(path, record);
                }
            }
            if (const auto error = writeRecord(m_hooks.recordFile, kept))
                m_result.failures.push_back({"", Fault::Other,
                                             "cannot write " + m_hooks.recordFile + ": " + error.message(),
                                             std::nullopt, false});
        }
        return m_result;
    }

private:
    // Once seen, a cancel stays in the result, even if the flag were lowered again.
    bool cancelled()
    {
        if (m_hooks.cancel && m_hooks.cancel->load())
            m_result.cancelled = true;
        return m_result.cancelled;
    }

    // What became of one file to send.
    struct Outcome {
        // An outcome with neither `sent` nor a failure belongs to a file that was cancelled,
        // stopped by another's fault, or never started.
        bool sent = false;
        std::string tag;
        std::optional<RemoteCopyFailure> failure;
        bool wholeStore = false;  // the failure is the remote's as a whole
    };

    // Sends the files `toSend`, as many at once as the store takes (each on
    // a thread of its own). Each archive is read back while it is sent, and
    // its upload replaces the remote copy only once it read back whole. A
    // fault of the remote as a whole (keys, bucket, network) stops the rest;
    // so does a cancel. Anything else thrown stops the rest too, and is
    // thrown again once they have stopped.
    void send(const std::vector<const LocalFile*>& toSend, backup::CopyProgress& progress,
              std::map<std::string, Record>& kept)
    {
        // Given its full size at the start, so the threads can hold references into it; each index
        // is handed to one thread only.
        std::vector<Outcome> outcomes(toSend.size());
        std::mutex mutex;  // the progress, the next file, and the stops
        std::size_t next = 0;
        bool halted = false;  // a fault of the whole remote: the others stop without a word
        bool userCancelled = false;
        std::exception_ptr thrown;
        // To be called with the mutex held, since it reads and writes the shared stops.
        const auto stopped = [&] {
            if (m_hooks.cancel && m_hooks.cancel->load())
                userCancelled = true;
            return userCancelled || halted;
        };
        const auto sendOne = [&](std::size_t index) {
            const LocalFile& file = *toSend[index];
            Outcome& outcome = outcomes[index];
            const std::string full = m_source + "/" + file.path;
            {
                // The progress hook runs under the mutex, so two threads never call it at once; a
                // slow hook holds up the other uploads.
                const std::lock_guard lock(mutex);
                progress.currentFile = file.path;
                if (m_hooks.progress)
                    m_hooks.progress(progress);
            }
            // The read-back runs on a thread of its own and uses this function's locals by
            // reference. If the upload throws something unexpected, the future's destructor waits
            // for that thread, so the locals outlive it.
            auto reading = std::async(
                std::launch::async, [&] { return m_readBack->check(full, std::string(), file.info, m_hooks.cancel); });
            std::optional<backup::ArchiveCheck> check;
            // A future gives its value once, but the answer is needed both by the upload's last
            // question and after it, so it is kept in `check`.
            const auto readBack = [&]() -> const backup::ArchiveCheck& {
                if (!check)
                    check = reading.get();
                return *check;
            };
            std::optional<RemoteError> failed;
            std::optional<std::string> tag;
            try {
                tag = m_store.upload(
                    full, file.path, file.info.mtimeSeconds,
                    [&](std::uint64_t bytes) {
                        const std::lock_guard lock(mutex);
                        // `bytes` is taken as an amount to add, not as a total. Returning false
                        // asks the upload to stop, also when the fault that halted the run belongs
                        // to another file.
                        progress.bytesDone += bytes;
                        if (m_hooks.progress)
                            m_hooks.progress(progress);
                        return !stopped();
                    },
                    [&] { return !readBack().fault && !readBack().cancelled; });
            } catch (const RemoteError& error) {
                failed = error;
            }
            // An upload that failed early may never have asked, so the read-back is waited for
            // here; `check` is set from now on. The wait comes before the lock, or it would block
            // the other threads.
            readBack();
            const std::lock_guard lock(mutex);
            ++progress.filesDone;
            if (check->cancelled || (failed && failed->fault() == Fault::Cancelled)) {
                // Cancelled by the user, or stopped by another file's fault
                // of the whole remote, which is told instead.
                if (!halted)
                    userCancelled = true;
            } else if (check->fault) {
                // A damaged archive is told as such, whatever became of its
                // upload: the remote kept what it had.
                outcome.failure = RemoteCopyFailure {file.path, Fault::Other, backup::describeFault(*check->fault),
                                                     check->fault, false};
            } else if (failed) {
                outcome.failure = RemoteCopyFailure {file.path, failed->fault(), failed->detail(), std::nullopt, false};
                // The other uploads see this at their next progress call or before their next
                // file. They end as cancelled, and because `halted` is set that is not taken for
                // the user's cancel.
                if (isWholeStoreFault(failed->fault()))
                    halted = outcome.wholeStore = true;
            } else if (tag) {
                outcome.sent = true;
                outcome.tag = tag->empty() ? "-" : *tag;
            }
        };
        // The largest files start first, so that the longest uploads run
        // beside the short ones rather than alone at the end.
        std::vector<std::size_t> order(toSend.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // Sizes 5, 90 and 40 give the order 1, 2, 0. Files of equal size keep the order of the
        // walk.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return toSend[a]->info.size > toSend[b]->info.size; });
        const auto work = [&] {
            for (;;) {
                std::size_t index = 0;
                {
                    // The stop test and the taking of an index share one lock, so no file is taken
                    // twice and none is started after a stop was noted.
                    const std::lock_guard lock(mutex);
                    if (stopped() || next == toSend.size())
                        return;
                    index = order[next++];
                }
                try {
                    // An exception leaving a thread would end the program. The first one is kept
                    // for the calling thread, and `halted` brings the others to a stop.
                    sendOne(index);
                } catch (...) {
                    const std::lock_guard lock(mutex);
                    if (!thrown)
                        thrown = std::current_exception();
                    halted = true;
                    return;
                }
            }
        };
        {
            // At least one worker even if the store says 0 or less, and no more than there are
            // files. This thread is one of them: with 4 at once and 10 files, 3 threads are
            // started beside it.
            const std::size_t helpers =
                std::min<std::size_t>(std::size_t(std::max(m_store.uploadsAtOnce(), 1)), toSend.size());
            // Its destructor joins the threads at the end of this block, so the outcomes and stops
            // below are read without the mutex.
            std::vector<std::jthread> pool;
            for (std::size_t i = 1; i < helpers; ++i)
                pool.emplace_back(work);
            work();
        }
        // This leaves before the outcomes are gathered, so finished uploads do not reach the
        // result or the record.
        if (thrown)
            std::rethrow_exception(thrown);
        if (userCancelled)
            m_result.cancelled = true;
        // Told in the files' order, whatever order they ended in; a fault
        // of the whole remote once, however many files met it.
        bool wholeStoreTold = false;
        for (std::size_t i = 0; i < toSend.size(); ++i) {
            const LocalFile& file = *toSend[i];
            Outcome& outcome = outcomes[i];
            if (outcome.sent) {
                // The size and time are those seen in the walk, so a file changed since then will
                // not match its record on the next run.
                kept[file.path] = {file.info.size, nanosOf(file.info), outcome.tag};
                ++m_result.filesUploaded;
                m_result.bytesUploaded += file.info.size;
            } else if (outcome.failure && !(outcome.wholeStore && wholeStoreTold)) {
                m_result.failures.push_back(std::move(*outcome.failure));
                wholeStoreTold = wholeStoreTold || outcome.wholeStore;
            }
        }
    }

    // Gathers the files to send below the relative folder `relative`.
    void walk(const std::string& relative)
    {
        const std::string folder = relative.empty() ? m_source : m_source + "/" + relative;
        std::vector<std::string> names;
        // Only this folder is given up; the walk goes on with its siblings.
        if (const auto error = platform::listFolder(folder, [&](const std::string& name) { names.push_back(name); })) {
            m_result.failures.push_back({relative, Fault::Other, error.message(), std::nullopt, false});
            return;
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string path = relative.empty() ? name : relative + "/" + name;
            // Entered before the name is judged, so that a skipped or unreadable file still counts
            // as present and its remote copy is not taken for a pruned one.
            m_local.insert(path);
            if (platform::ReplaceFile::isLeftoverName(name) || platform::isRunLockName(name)
                || backup::isCopyTemporaryName(name))
                continue;
            platform::SystemError error;
            const platform::NodeInfo info = platform::examineNode(m_source + "/" + path, error);
            if (info.type == platform::NodeType::Folder) {
                // `path` is relative to the backup folder, so only a folder of this name at the
                // top counts, not one deeper down.
                if (path == "versiones")
                    m_versionsFolder = true;
                walk(path);
            } else if (info.type == platform::NodeType::Regular) {
                m_files.push_back({path, info});
            } else if (error && !error.is(platform::SystemError::Condition::NotFound)) {
                m_result.failures.push_back({path, Fault::Other, error.message(), std::nullopt, false});
            }
        }
    }

    // Removes remote versions that the backup folder no longer has. Name and place are not enough:
    // the archive's own comment must also read as a version label, so another zip put into that
    // folder stays.
    void removePruned(const std::map<std::string, RemoteEntry>& remote)
    {
        for (const auto& [path, entry] : remote) {
            if (cancelled())
                return;
            if (path.rfind("versiones/", 0) != 0 || !endsWithZip(path) || m_local.count(path))
                continue;
            try {
                // Only the end of the archive is fetched, which is enough for its comment.
                const auto comment = zipCommentOfTail(m_store.readTail(path, kTailBytes));
                if (!comment || !backup::parseVersionLabel(*comment))
                    continue;
                m_store.remove(path);
                m_result.versionsRemoved.push_back(path);
            } catch (const RemoteError& error) {
                // The last field marks a failed removal, which mirrorResultOf() tells apart from a
                // failed copy. A fault of this one file does not stop the others.
                m_result.failures.push_back({path, error.fault(), error.detail(), std::nullopt, true});
                if (isWholeStoreFault(error.fault()))
                    return;
            }
        }
    }

    std::string m_source;
    RemoteStore& m_store;
    const RemoteCopyHooks& m_hooks;
    backup::ArchiveReadBack m_ownReadBack;
    // Either the caller's read-back or the object's own above; not owned through this pointer.
    backup::ArchiveReadBack* m_readBack;
    RemoteCopyResult m_result;
    std::vector<LocalFile> m_files;
    std::set<std::string> m_local;  // every name of the backup folder, relative
    // Stays false when the walk meets no such folder, and the remote's versions are then left
    // alone.
    bool m_versionsFolder = false;
};

}  // namespace

// Finds the end record by searching backwards. A signature alone is not proof, since its four
// bytes may also occur in the comment or in the data; the length it gives must also reach exactly
// to the end of the tail.
std::optional<std::string> zipCommentOfTail(const std::string& tail)
{
    if (tail.size() < kEndRecordSize)
        return std::nullopt;
    // Starts at the last place where a whole record fits and goes down to 0 inclusive: in a tail
    // of 30 bytes the first place tried is 8.
    for (std::size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
        if (tail.compare(at, 4, "PK\x05\x06") != 0)
            continue;
        // Low byte first: 0x05 followed by 0x01 is 261. The casts keep bytes above 0x7f from
        // turning negative.
        const std::size_t length = std::size_t(static_cast<unsigned char>(tail[at + 20]))
                                   | std::size_t(static_cast<unsigned char>(tail[at + 21])) << 8;
        if (at + kEndRecordSize + length == tail.size())
            return tail.substr(at + kEndRecordSize, length);
    }
    return std::nullopt;
}

RemoteCopyResult copyToRemote(const std::string& sourceFolder, RemoteStore& store, const RemoteCopyHooks& hooks)
{
    return RemoteCopy(sourceFolder, store, hooks).run();
}

}  // namespace salvenda::remote
