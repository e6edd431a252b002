#include "backup/zipwriter.h"

#include "backup/archiveindex.h"
#include "backup/archivereader.h"
#include "backup/archivetree.h"
#include "backup/deflatepiece.h"
#include "backup/fingerprint.h"
#include "backup/utf8.h"
#include "backup/zipformat.h"
#include "platform/fileaccess.h"
#include "platform/programfolder.h"
#include "platform/replacefile.h"
#include "platform/systemerror.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <zlib.h>

namespace salvenda::backup {

namespace {

using Clock = std::chrono::steady_clock;
using Condition = platform::SystemError::Condition;

// Holes of a sparse file from this size on are not read but written as runs
// of zeros; smaller ones are read like data.
constexpr std::uint64_t kHoleMin = 64u << 10;
// The most zeros one run holds (about 1 MiB of deflate data).
constexpr std::uint64_t kZeroRunMax = std::uint64_t(1) << 30;

// The kind of entry an archive node becomes; other nodes are never packed.
zipformat::EntryKind entryKindOf(platform::NodeType type)
{
    switch (type) {
    case platform::NodeType::Folder:
        return zipformat::EntryKind::Folder;
    case platform::NodeType::Link:
        return zipformat::EntryKind::Link;
    default:
        return zipformat::EntryKind::File;
    }
}

// A write to the archive failed: the archive cannot be completed.
struct WriteFailure {
    platform::SystemError error;
};

// One unit of work, in archive order. Folders, links and failure marks need
// no worker and are ready at once.
struct Job {
    std::size_t item = 0;
    bool first = true;
    bool last = true;
    bool multiPart = false;  // one piece of a file split into chunks
    bool compressible = true;  // false: the entry is stored
    bool failed = false;  // the file could not be read to the end: drop the entry
    ByteBuffer input;
    ByteBuffer output;
    bool deflated = false;  // output holds deflate data, not the input
    // A hole of a sparse file: this many zeros, never read, whose deflate
    // data are in output from the start (the input stays empty).
    std::uint64_t zeros = 0;
    std::uint32_t crc = 0;
    bool ready = false;
    std::string workerError;
    // The file changed while it was read: its entry gets no identity.
    bool altered = false;
    // A piece of an entry copied from the previous archive: output holds its
    // compressed data as they were, the fields below its central record's.
    bool copied = false;
    std::uint16_t method = 0;
    std::uint32_t copiedCrc = 0;
    std::uint64_t copiedCompressed = 0;
    std::uint64_t copiedUncompressed = 0;
};

// Worker threads that compress jobs; results are taken out in order.
class Pipeline {
public:
    Pipeline(unsigned threads, int level)
    {
        for (unsigned i = 0; i < threads; ++i)
            workers_.emplace_back([this, level] { work(level); });
    }
    ~Pipeline()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        workCv_.notify_all();
        for (auto& worker : workers_)
            worker.join();
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    void submit(std::unique_ptr<Job> job)
    {
        std::lock_guard lock(mutex_);
        inFlightBytes_ += heldBytes(*job);
        Job* raw = job.get();
        order_.push_back(std::move(job));
        if (!raw->ready) {
            todo_.push_back(raw);
            workCv_.notify_one();
        }
    }

    // The next job in archive order when it is done (waiting for it if
    // `wait`), or null.
    std::unique_ptr<Job> takeHead(bool wait)
    {
        std::unique_lock lock(mutex_);
        if (order_.empty())
            return nullptr;
        if (wait)
            doneCv_.wait(lock, [this] { return order_.front()->ready; });
        if (!order_.front()->ready)
            return nullptr;
        auto job = std::move(order_.front());
        order_.pop_front();
        inFlightBytes_ -= heldBytes(*job);
        return job;
    }

    bool empty()
    {
        std::lock_guard lock(mutex_);
        return order_.empty();
    }
    bool full(std::size_t maxBytes, std::size_t maxJobs)
    {
        std::lock_guard lock(mutex_);
        return inFlightBytes_ >= maxBytes || order_.size() >= maxJobs;
    }

private:
    // The memory a job holds while it waits: what was read, or what was
    // copied from the previous archive.
    static std::size_t heldBytes(const Job& job) { return job.input.size + (job.copied ? job.output.size : 0); }

    void work(int level)
    {
        std::unique_ptr<PieceCompressor> compressor;
        std::string setupError;
        try {
            compressor = std::make_unique<PieceCompressor>(level);
        } catch (const std::exception& e) {
            setupError = e.what();
        }
        for (;;) {
            Job* job = nullptr;
            {
                std::unique_lock lock(mutex_);
                workCv_.wait(lock, [this] { return stopping_ || !todo_.empty(); });
                if (stopping_)
                    return;
                job = todo_.front();
                todo_.pop_front();
            }
            if (compressor) {
                try {
                    process(*compressor, *job);
                } catch (const std::exception& e) {
                    job->workerError = e.what();
                }
            } else {
                job->workerError = setupError;
            }
            {
                std::lock_guard lock(mutex_);
                job->ready = true;
            }
            doneCv_.notify_all();
        }
    }

    static void process(PieceCompressor& compressor, Job& job)
    {
        const std::byte* data = job.input.data.get();
        const std::size_t size = job.input.size;
        job.crc = crc32Of(data, size);
        if (!job.multiPart) {
            job.deflated = job.compressible && compressor.deflateWhole(data, size, job.output);
        } else if (job.compressible) {
            compressor.deflatePart(data, size, job.last, job.output);
            job.deflated = true;
        }
    }

    std::mutex mutex_;
    std::condition_variable workCv_;
    std::condition_variable doneCv_;
    std::deque<Job*> todo_;
    std::deque<std::unique_ptr<Job>> order_;
    std::size_t inFlightBytes_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// The archive file with a write buffer, the write seam and the ability to
// go back to an entry's start when that entry must be dropped.
class ArchiveSink {
public:
    ArchiveSink(platform::ReplaceFile& file, const std::function<platform::SystemError(std::uint64_t)>& fault)
        : file_(file)
        , fault_(fault)
    {
        buffer_.reserve(kBufferSize);
    }

    std::uint64_t offset() const { return flushed_ + buffer_.size(); }

    void append(const std::byte* data, std::size_t size)
    {
        if (buffer_.size() + size > kBufferSize) {
            flush();
            if (size >= kBufferSize) {
                writeOut(data, size);
                return;
            }
        }
        buffer_.insert(buffer_.end(), data, data + size);
    }
    void append(const std::vector<std::byte>& bytes) { append(bytes.data(), bytes.size()); }

    // Rewrites bytes written earlier (a local header once sizes are known).
    void patch(std::uint64_t at, const std::vector<std::byte>& bytes)
    {
        if (at >= flushed_) {
            std::copy(bytes.begin(), bytes.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(at - flushed_));
            return;
        }
        flush();
        check();
        if (platform::SystemError error = file_.writeAt(bytes.data(), bytes.size(), at))
            throw WriteFailure {std::move(error)};
    }

    // Drops everything from `at` on.
    void rollback(std::uint64_t at)
    {
        if (at >= flushed_) {
            buffer_.resize(static_cast<std::size_t>(at - flushed_));
            return;
        }
        buffer_.clear();
        if (platform::SystemError error = file_.truncate(at))
            throw WriteFailure {std::move(error)};
        flushed_ = at;
    }

    void flush()
    {
        if (!buffer_.empty()) {
            writeOut(buffer_.data(), buffer_.size());
            buffer_.clear();
        }
    }

private:
    static constexpr std::size_t kBufferSize = 1u << 20;

    void check()
    {
        if (fault_) {
            if (platform::SystemError error = fault_(writes_))
                throw WriteFailure {std::move(error)};
        }
        ++writes_;
    }

    void writeOut(const std::byte* data, std::size_t size)
    {
        check();
        if (platform::SystemError error = file_.write(data, size))
            throw WriteFailure {std::move(error)};
        flushed_ += size;
    }

    platform::ReplaceFile& file_;
    const std::function<platform::SystemError(std::uint64_t)>& fault_;
    std::vector<std::byte> buffer_;
    std::uint64_t flushed_ = 0;
    std::uint64_t writes_ = 0;
};

// An entry of the previous archive that may be copied.
struct ReusableEntry {
    std::string name;
    CentralEntry entry;
};

std::string normalisedPath(const std::string& path)
{
    std::string text = utf8FromPath(std::filesystem::absolute(pathFromUtf8(path)).lexically_normal());
    const auto separator = [](char c) { return c == '/' || c == platform::pathSeparator(); };
    // A root ("/", or a drive's "C:" and its separator) keeps the separator.
    while (text.size() > 1 && separator(text.back()) && !(text.size() == 3 && text[1] == ':'))
        text.pop_back();
    return text;
}

bool sameContent(const platform::NodeInfo& a, const platform::NodeInfo& b)
{
    return a.size == b.size && a.mtimeSeconds == b.mtimeSeconds && a.mtimeNanos == b.mtimeNanos;
}

class Packer {
public:
    // Jobs kept with their buffers for reuse; with chunks of 1 MiB that is
    // at most some 40 MiB besides the work in flight.
    static constexpr std::size_t kSpareJobs = 20;

    Packer(const ZipOptions& options, const ZipCallbacks& callbacks, const std::atomic<bool>& cancel, ZipResult& result)
        : options_(options)
        , callbacks_(callbacks)
        , cancel_(cancel)
        , result_(result)
    { }

    // Walks the folder `sourceText` and packs it into `archiveText`.
    void packFolder(const std::string& sourceText, const std::string& archiveText);
    // Packs a tree walked beforehand into `archiveText`.
    void packListing(TreeListing listing, const std::string& archiveText);

private:
    // Checks the archive's place and creates its temporary file.
    bool openArchive(const std::string& archiveText);
    void pack();
    void report(ZipIssue issue)
    {
        if (callbacks_.issue)
            callbacks_.issue(issue);
        result_.issues.push_back(std::move(issue));
    }
    void progress(bool force)
    {
        if (!callbacks_.progress)
            return;
        const auto now = Clock::now();
        if (!force && now - lastProgress_ < std::chrono::milliseconds(50))
            return;
        lastProgress_ = now;
        callbacks_.progress(progress_);
    }
    bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }

    void submit(std::unique_ptr<Job> job);
    std::unique_ptr<Job> newJob();
    void recycle(std::unique_ptr<Job> job);
    void drain(bool all);
    void readFile(std::size_t index);
    // Reads the previous archive's index when its entries are to be reused.
    void openPrevious();
    // Copies the entry `old` of the previous archive for the file `index`
    // after checking its data; false when they fail the check or cannot be
    // read (nothing of it stays in the archive then).
    bool copyEntry(std::size_t index, const CentralEntry& old);
    void write(Job& job);
    // Reads the written archive back: Good, Failed (a fault, or a cancel:
    // it is not to replace the previous one) or Again (an entry copied from
    // the previous archive failed: the archive is to be written once more,
    // that entry packed from the folder).
    enum class Verified { Good, Failed, Again };
    Verified verify(unsigned threads);
    // Back to an empty archive for another pass.
    void restart(std::size_t issuesBefore);

    const ZipOptions& options_;
    const ZipCallbacks& callbacks_;
    const std::atomic<bool>& cancel_;
    ZipResult& result_;
    TreeListing listing_;
    std::string archive_;
    platform::ReplaceFile file_;
    std::vector<NodeId> ownFiles_;  // the temporary file and the archive it replaces
    std::unique_ptr<Pipeline> pipeline_;
    std::unique_ptr<ArchiveSink> sink_;
    std::vector<std::byte> central_;
    std::uint64_t entryCount_ = 0;
    std::uint64_t filesPacked_ = 0;
    zipformat::EntryRecord current_;  // the entry being written
    ZipProgress progress_;
    Clock::time_point lastProgress_ {};
    std::size_t maxInFlightBytes_ = 0;
    std::unique_ptr<PieceCompressor> prober_;
    std::vector<std::unique_ptr<Job>> spare_;
    std::uint64_t seed_ = 0;  // settingsSeed of the options
    std::unique_ptr<WindowedFile> previous_;  // the archive being replaced
    std::uint64_t previousCentral_ = 0;  // where the previous archive's central directory starts
    std::unordered_map<std::uint64_t, ReusableEntry> reusable_;  // by identity
    // Entries copied into this pass's archive (name, identity), and the
    // identities whose copies failed the read-back: packed from the folder.
    std::unordered_map<std::string, std::uint64_t> copied_;
    std::unordered_set<std::uint64_t> refused_;
    bool refuseAll_ = false;  // too many refused: nothing is copied
};

void Packer::submit(std::unique_ptr<Job> job)
{
    pipeline_->submit(std::move(job));
    drain(false);
    while (pipeline_->full(maxInFlightBytes_, 4096)) {
        if (auto head = pipeline_->takeHead(true)) {
            write(*head);
            recycle(std::move(head));
        }
    }
}

std::unique_ptr<Job> Packer::newJob()
{
    if (spare_.empty())
        return std::make_unique<Job>();
    auto job = std::move(spare_.back());
    spare_.pop_back();
    return job;
}

void Packer::recycle(std::unique_ptr<Job> job)
{
    // Buffers are kept for the next jobs: fresh pages for every chunk cost
    // more than the copying itself.
    if (spare_.size() >= kSpareJobs)
        return;
    ByteBuffer input = std::move(job->input);
    ByteBuffer output = std::move(job->output);
    *job = Job {};
    job->input = std::move(input);
    job->input.size = 0;
    job->output = std::move(output);
    job->output.size = 0;
    spare_.push_back(std::move(job));
}

void Packer::drain(bool all)
{
    while (auto head = pipeline_->takeHead(all)) {
        write(*head);
        recycle(std::move(head));
    }
}

void Packer::write(Job& job)
{
    if (!job.workerError.empty())
        throw std::runtime_error(job.workerError);
    const TreeItem& item = listing_.items[job.item];
    if (job.first) {
        current_ = {};
        current_.name = item.name;
        current_.utf8 = isValidUtf8(item.name);
        current_.unixMode = zipformat::unixMode(entryKindOf(item.info.type), item.info.permissions);
        current_.dosAttributes = zipformat::dosAttributes(item.info.attributes);
        current_.mtime = item.info.mtimeSeconds;
        current_.localOffset = sink_->offset();
        current_.zip64Local = job.multiPart && zipformat::mayNeedZip64(item.info.size);
        current_.method =
            job.deflated || (job.multiPart && job.compressible) ? zipformat::kDeflated : zipformat::kStored;
        if (item.info.type == platform::NodeType::Regular || item.info.type == platform::NodeType::Link) {
            const std::string target =
                item.info.type == platform::NodeType::Link
                    ? std::string(reinterpret_cast<const char*>(job.input.data.get()), job.input.size)
                    : std::string();
            current_.hasIdentity = true;
            current_.identity = entryIdentity(item, target, seed_);
        }
        if (job.copied) {
            current_.method = job.method;
            current_.crc = job.copiedCrc;
            current_.compressedSize = job.copiedCompressed;
            current_.uncompressedSize = job.copiedUncompressed;
            current_.zip64Local = zipformat::mayNeedZip64(std::max(job.copiedCompressed, job.copiedUncompressed));
        } else if (!job.multiPart) {
            current_.crc = job.crc;
            current_.uncompressedSize = job.input.size;
            current_.compressedSize = job.deflated ? job.output.size : job.input.size;
        }
        sink_->append(zipformat::localHeader(current_));
    }
    if (job.failed) {
        sink_->rollback(current_.localOffset);
        return;
    }
    if (job.deflated)
        sink_->append(job.output.data.get(), job.output.size);
    else
        sink_->append(job.input.data.get(), job.input.size);
    const std::uint64_t length = job.zeros != 0 ? job.zeros : job.input.size;
    if (job.multiPart) {
        current_.crc = crc32Join(current_.crc, job.crc, length);
        current_.uncompressedSize += length;
        current_.compressedSize += job.deflated ? job.output.size : job.input.size;
    }
    progress_.bytesDone += length;
    if (job.last) {
        if (job.multiPart)
            sink_->patch(current_.localOffset, zipformat::localHeader(current_));
        if (job.altered)
            current_.hasIdentity = false;
        if (job.copied) {
            copied_.emplace(current_.name, current_.identity);
            ++result_.entriesCopied;
            result_.bytesCopied += current_.compressedSize;
            progress_.bytesDone += current_.uncompressedSize;
        }
        zipformat::appendCentralRecord(central_, current_);
        ++entryCount_;
        if (item.info.type == platform::NodeType::Regular)
            ++filesPacked_;
        ++progress_.entriesDone;
        result_.bytesIn += current_.uncompressedSize;
    }
    progress(false);
}

void Packer::readFile(std::size_t index)
{
    const TreeItem& item = listing_.items[index];
    progress_.currentFile = item.path;
    platform::InputFile file;
    platform::NodeInfo before;
    if (const platform::SystemError error = file.open(item.path, before)) {
        const bool gone = error.is(Condition::NotFound) || error.is(Condition::NotAFolder);
        const bool special =
            error.is(Condition::NotAFile) || error.is(Condition::IsLink) || error.is(Condition::IsAFolder);
        if (special)
            report({ZipIssueKind::SpecialFile, item.path, {}, ZipIssueCause::NoLongerRegular});
        else
            report({gone ? ZipIssueKind::Vanished : ZipIssueKind::Unreadable, item.path, error, ZipIssueCause::System});
        progress_.bytesDone += item.info.size;
        return;
    }
    // The entry takes the state of the file as opened.
    listing_.items[index].info = before;
    const std::uint64_t size = before.size;
    const std::size_t chunk = std::clamp<std::size_t>(options_.chunkSize, 64u << 10, 64u << 20);
    const bool multiPart = size > chunk;
    // The stretch of data at or after `done`; before it lies a hole. A large
    // file with holes (a sparse file) is read stretch by stretch and its
    // holes become runs of zeros.
    std::uint64_t dataBegin = 0;
    std::uint64_t dataEnd = size;
    if (multiPart)
        file.nextData(0, size, dataBegin, dataEnd);
    const bool sparse = dataBegin != 0 || dataEnd != size;
    bool compressible = true;
    if (multiPart && !sparse) {
        // Whether a large file is worth deflating at all: samples spread
        // over it are tried, and only when none shrinks (photos, videos,
        // archives) is it stored. Each chunk is then judged stretch by
        // stretch. A sparse file is deflated, its holes being zeros.
        constexpr std::size_t kSample = 4 * 1024;
        constexpr int kSamples = 32;
        ByteBuffer sample;
        sample.reserve(kSample);
        if (!prober_)
            prober_ = std::make_unique<PieceCompressor>(1);
        compressible = false;
        for (int i = 0; i < kSamples && !compressible; ++i) {
            platform::SystemError error;
            const std::uint64_t at = (size - kSample) / (kSamples - 1) * static_cast<std::uint64_t>(i);
            const auto n = file.readAt(sample.data.get(), kSample, at, error);
            if (n > 0)
                result_.bytesRead += static_cast<std::uint64_t>(n);
            compressible = n < 0 || (n > 0 && prober_->sampleShrinks(sample.data.get(), static_cast<std::size_t>(n)));
        }
    }
    std::uint64_t done = 0;
    bool first = true;
    for (;;) {
        if (sparse && done >= dataEnd && done < size) {
            file.nextData(done, size, dataBegin, dataEnd);
            if (dataEnd <= done) {
                dataBegin = done;  // no answer that moves on: read the rest
                dataEnd = size;
            }
        }
        auto job = newJob();
        job->item = index;
        job->first = first;
        job->multiPart = multiPart;
        job->compressible = compressible;
        first = false;
        bool shrank = false;
        if (sparse && dataBegin > done && dataBegin - done >= kHoleMin) {
            job->zeros = std::min(dataBegin - done, kZeroRunMax);
            done += job->zeros;
            job->last = done >= size;
            job->crc = crc32OfZeros(job->zeros);
            zeroRunPart(job->zeros, job->last, job->output);
            job->deflated = true;
            job->ready = true;
        } else {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>((sparse ? dataEnd : size) - done, chunk));
            job->input.reserve(want);
            platform::SystemError error;
            // A sparse file is read at the data's places; any other file in order.
            const auto n = want == 0 ? 0
                           : sparse  ? file.readAt(job->input.data.get(), want, done, error)
                                     : file.read(job->input.data.get(), want, error);
            if (n < 0) {
                report({ZipIssueKind::Unreadable, item.path, error, ZipIssueCause::System});
                job->failed = true;
                job->ready = true;
                job->input.size = 0;
                pipeline_->submit(std::move(job));
                progress_.bytesDone += size - done;
                return;
            }
            job->input.size = static_cast<std::size_t>(n);
            result_.bytesRead += job->input.size;
            done += job->input.size;
            shrank = job->input.size < want;
            job->last = shrank || done >= size;
        }
        if (job->last) {
            platform::NodeInfo after;
            const platform::SystemError statError = file.examine(after);
            if (shrank)
                report({ZipIssueKind::Changed, item.path, {}, ZipIssueCause::Shrank});
            else if (!statError && !sameContent(before, after))
                report({ZipIssueKind::Changed, item.path, {}, ZipIssueCause::Altered});
            job->altered = shrank || statError || !sameContent(before, after);
            if (shrank)
                progress_.bytesDone += size - done;
        }
        const bool last = job->last;
        submit(std::move(job));
        if (last || cancelled())
            return;
    }
}

void Packer::openPrevious()
{
    FingerprintSettings settings;
    settings.leaveOut = options_.leaveOutFolders;
    settings.level = options_.level;
    settings.chunkSize = options_.chunkSize;
    seed_ = settingsSeed(settings);
    // ownFiles_ holds the archive being replaced when there is one.
    if (!options_.reusePrevious || ownFiles_.size() < 2 || refuseAll_)
        return;
    platform::SystemError error;
    ArchiveIndex index = readArchiveIndex(archive_, error);
    if (!index.readable)
        return;
    auto previous = std::make_unique<WindowedFile>();
    if (previous->openFile(archive_))
        return;
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        const CentralEntry& entry = index.entries[i];
        if (entry.hasIdentity && entry.complete && !refused_.count(entry.identity))
            reusable_.emplace(entry.identity, ReusableEntry {std::move(index.names[i]), entry});
    }
    previousCentral_ = index.centralOffset;
    if (!reusable_.empty())
        previous_ = std::move(previous);
}

bool Packer::copyEntry(std::size_t index, const CentralEntry& old)
{
    // The data are not inflated here: the read-back of the new archive
    // checks every entry, the copied ones too, and a copied one that fails
    // it is packed from the folder in another pass (pack()). Inflating them
    // here as well would cost a second inflate of all that is copied, on
    // this one thread.
    constexpr std::size_t kPiece = 4u << 20;
    const TreeItem& item = listing_.items[index];
    std::uint64_t dataOffset = 0;
    if (old.uncompressedSize != item.info.size || !entryDataOffset(*previous_, old, previousCentral_, dataOffset))
        return false;

    progress_.currentFile = item.path;
    std::uint64_t done = 0;
    bool first = true;
    for (;;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(old.compressedSize - done, kPiece));
        auto job = newJob();
        job->item = index;
        job->first = first;
        job->copied = true;
        job->deflated = true;
        job->ready = true;
        job->method = old.method;
        job->copiedCrc = old.crc;
        job->copiedCompressed = old.compressedSize;
        job->copiedUncompressed = old.uncompressedSize;
        job->output.reserve(want);
        const bool good = previous_->read(dataOffset + done, job->output.data.get(), want);
        done += want;
        job->last = !good || done >= old.compressedSize;
        if (!good) {
            ++result_.copyFaults;
            if (first) {
                recycle(std::move(job));
                return false;
            }
            // Drops what was written of the entry.
            job->failed = true;
            job->output.size = 0;
            submit(std::move(job));
            return false;
        }
        job->output.size = want;
        first = false;
        const bool last = job->last;
        submit(std::move(job));
        if (last || cancelled())
            return true;
    }
}

ZipIssue zipIssueOf(const WalkIssue& issue)
{
    switch (issue.kind) {
    case WalkIssueKind::FolderUnreadable:
        return {ZipIssueKind::FolderUnreadable, issue.path, issue.error, ZipIssueCause::System};
    case WalkIssueKind::Vanished:
        return {ZipIssueKind::Vanished, issue.path, issue.error, ZipIssueCause::System};
    case WalkIssueKind::Unreadable:
        return {ZipIssueKind::Unreadable, issue.path, issue.error, ZipIssueCause::System};
    case WalkIssueKind::SpecialFile:
        return {ZipIssueKind::SpecialFile, issue.path, {}, ZipIssueCause::NotRegular};
    case WalkIssueKind::LeftOut:
        break;
    }
    return {ZipIssueKind::LeftOut, issue.path, {}, ZipIssueCause::LeftOut};
}

bool Packer::openArchive(const std::string& archiveText)
{
    archive_ = normalisedPath(archiveText);
    platform::SystemError error;
    const platform::NodeInfo existing = platform::examineNode(archive_, error);
    if (!error && existing.type == platform::NodeType::Folder) {
        result_.failure = ZipFailure {archive_, {}, ZipFailureCause::ArchiveIsFolder, {}};
        return false;
    }
    if (options_.placeHolds && !options_.placeHolds()) {
        result_.failure = ZipFailure {archive_, {}, ZipFailureCause::PlaceChanged, {}};
        return false;
    }
    platform::ReplaceFile::removeLeftovers(archive_);
    if (const platform::SystemError createError = file_.create(archive_)) {
        result_.failure = ZipFailure {createError.path(), createError, ZipFailureCause::System, {}};
        return false;
    }
    ownFiles_ = {{file_.device(), file_.inode()}};
    const platform::NodeInfo previous = platform::examineNode(archive_, error);
    if (!error)
        ownFiles_.emplace_back(previous.device, previous.inode);
    return true;
}

void Packer::packFolder(const std::string& sourceText, const std::string& archiveText)
{
    if (sourceText.empty()) {
        result_.failure = ZipFailure {sourceText, {}, ZipFailureCause::NoSource, {}};
        return;
    }
    const std::string source = normalisedPath(sourceText);
    platform::SystemError error;
    const platform::NodeInfo top = platform::examineNode(source + "/.", error);
    if (error || top.type != platform::NodeType::Folder) {
        result_.failure =
            ZipFailure {source, error, error ? ZipFailureCause::System : ZipFailureCause::SourceNotFolder, {}};
        return;
    }
    if (!openArchive(archiveText))
        return;
    std::vector<NodeId> leaveOut = ownFiles_;
    for (const NodeId& id : folderIdentities(options_.leaveOutFolders))
        leaveOut.push_back(id);
    WalkOptions walk;
    walk.measure = true;
    walk.cancel = &cancel_;
    walk.leaveOut = std::move(leaveOut);
    collectTree(walk, listing_);
    walk.issue = [this, collect = std::move(walk.issue)](const WalkIssue& issue) {
        collect(issue);
        report(zipIssueOf(issue));
    };
    if (walkFolder(source, walk).cancelled || cancelled()) {
        result_.cancelled = true;
        return;  // `file_` removes the temporary file
    }
    pack();
}

void Packer::packListing(TreeListing listing, const std::string& archiveText)
{
    for (const WalkIssue& issue : listing.issues)
        report(zipIssueOf(issue));
    if (!openArchive(archiveText))
        return;
    // The archive being replaced may lie in the walked tree.
    listing_ = std::move(listing);
    std::erase_if(listing_.items, [this](const TreeItem& item) {
        const bool own = item.info.type != platform::NodeType::Folder
                         && std::find(ownFiles_.begin(), ownFiles_.end(), NodeId(item.info.device, item.info.inode))
                                != ownFiles_.end();
        if (own && item.info.type == platform::NodeType::Regular)
            listing_.fileBytes -= item.info.size;
        return own;
    });
    if (cancelled()) {
        result_.cancelled = true;
        return;
    }
    pack();
}

Packer::Verified Packer::verify(unsigned threads)
{
    // Passes after which every file is packed from the folder: an archive
    // with many damaged entries is not written over and over.
    constexpr std::size_t kMostRefused = 8;
    spare_.clear();
    if (options_.beforeVerify)
        options_.beforeVerify(file_.temporaryPath());
    const auto started = Clock::now();
    CheckOptions check;
    check.threads = threads;
    check.cancel = &cancel_;
    ArchiveCheck checked = checkArchive(file_.temporaryPath(), check);
    result_.verifySeconds += std::chrono::duration<double>(Clock::now() - started).count();
    if (checked.cancelled) {
        result_.cancelled = true;
        return Verified::Failed;
    }
    if (!checked.fault && checked.entries != entryCount_) {
        checked.fault.emplace();
        checked.fault->kind = ArchiveFaultKind::CentralDirectory;
    }
    if (!checked.fault)
        return Verified::Good;
    // The previous archive's bytes were bad (bit rot), not this write.
    const auto copied = copied_.find(checked.fault->entry);
    const bool dataFault = checked.fault->kind == ArchiveFaultKind::Data || checked.fault->kind == ArchiveFaultKind::Crc
                           || checked.fault->kind == ArchiveFaultKind::Size;
    if (copied != copied_.end() && dataFault) {
        ++result_.copyFaults;
        if (refused_.size() >= kMostRefused)
            refuseAll_ = true;
        refused_.insert(copied->second);
        return Verified::Again;
    }
    result_.failure = ZipFailure {archive_, checked.fault->error, ZipFailureCause::CheckFailed, {}};
    result_.checkFault = std::move(checked.fault);
    return Verified::Failed;
}

void Packer::restart(std::size_t issuesBefore)
{
    if (platform::SystemError error = file_.truncate(0))
        throw WriteFailure {std::move(error)};
    sink_ = std::make_unique<ArchiveSink>(file_, options_.writeFault);
    central_.clear();
    entryCount_ = 0;
    filesPacked_ = 0;
    copied_.clear();
    reusable_.clear();
    previous_.reset();
    result_.issues.resize(issuesBefore);
    result_.entriesCopied = 0;
    result_.bytesCopied = 0;
    result_.bytesIn = 0;
    result_.bytesRead = 0;
    progress_.bytesDone = 0;
    progress_.entriesDone = 0;
}

void Packer::pack()
{
    const std::string& archive = archive_;
    platform::ReplaceFile& file = file_;
    progress_.bytesTotal = listing_.fileBytes;
    progress_.entriesTotal = listing_.items.size();

    unsigned threads = options_.threads != 0 ? options_.threads : std::thread::hardware_concurrency();
    threads = std::max(1u, threads);
    const std::size_t chunk = std::clamp<std::size_t>(options_.chunkSize, 64u << 10, 64u << 20);
    maxInFlightBytes_ = std::max<std::size_t>(16u << 20, chunk * threads * 4);

    const std::size_t issuesBefore = result_.issues.size();
    try {
        for (bool again = false;; again = true) {
            if (again)
                restart(issuesBefore);
            pipeline_ = std::make_unique<Pipeline>(threads, options_.level);
            sink_ = std::make_unique<ArchiveSink>(file, options_.writeFault);
            openPrevious();
            for (std::size_t i = 0; i < listing_.items.size() && !cancelled(); ++i) {
                const TreeItem& item = listing_.items[i];
                if (item.info.type == platform::NodeType::Regular) {
                    if (previous_) {
                        const auto found = reusable_.find(entryIdentity(item, {}, seed_));
                        if (found != reusable_.end() && found->second.name == item.name
                            && copyEntry(i, found->second.entry))
                            continue;
                    }
                    readFile(i);
                    continue;
                }
                auto job = newJob();
                job->item = i;
                job->ready = true;
                if (item.info.type == platform::NodeType::Link) {
                    std::string target;
                    if (const platform::SystemError linkError = platform::readLinkTarget(item.path, target)) {
                        report({linkError.is(Condition::NotFound) ? ZipIssueKind::Vanished : ZipIssueKind::Unreadable,
                                item.path, linkError, ZipIssueCause::System});
                        continue;
                    }
                    job->input.reserve(target.size());
                    std::copy_n(reinterpret_cast<const std::byte*>(target.data()), target.size(),
                                job->input.data.get());
                    job->input.size = target.size();
                    job->crc = crc32Of(job->input.data.get(), job->input.size);
                }
                submit(std::move(job));
            }
            drain(true);
            pipeline_.reset();
            // Closed before the new archive takes its name.
            previous_.reset();
            if (cancelled()) {
                result_.cancelled = true;
                return;
            }
            const std::uint64_t centralOffset = sink_->offset();
            sink_->append(central_);
            const std::string& comment =
                options_.incompleteComment && result_.missedEntries() ? *options_.incompleteComment : options_.comment;
            sink_->append(zipformat::endRecords(entryCount_, centralOffset, central_.size(), comment));
            sink_->flush();
            result_.archiveSize = sink_->offset();
            result_.entries = entryCount_;
            result_.filesPacked = filesPacked_;
            if (options_.verify) {
                const Verified verified = verify(threads);
                if (verified == Verified::Failed)
                    return;
                if (verified == Verified::Again)
                    continue;
            }
            break;
        }
        if (options_.beforeReplace && !options_.beforeReplace(file.temporaryPath())) {
            result_.failure = ZipFailure {archive, {}, ZipFailureCause::Refused, {}};
            return;
        }
        if (options_.placeHolds && !options_.placeHolds()) {
            result_.failure = ZipFailure {archive, {}, ZipFailureCause::PlaceChanged, {}};
            return;
        }
        if (const platform::SystemError commitError = file.commit()) {
            result_.failure = ZipFailure {archive, commitError, ZipFailureCause::System, {}};
            return;
        }
        progress_.currentFile.clear();
        progress(true);
    } catch (const WriteFailure& failure) {
        pipeline_.reset();
        result_.failure = ZipFailure {archive, failure.error, ZipFailureCause::System, {}};
    } catch (const std::bad_alloc&) {
        pipeline_.reset();
        result_.failure = ZipFailure {archive, {}, ZipFailureCause::OutOfMemory, {}};
    } catch (const std::exception& e) {
        pipeline_.reset();
        result_.failure = ZipFailure {archive, {}, ZipFailureCause::Unexpected, e.what()};
    }
}

}  // namespace

bool ZipResult::missedEntries() const
{
    return std::any_of(issues.begin(), issues.end(), [](const ZipIssue& issue) {
        return issue.kind != ZipIssueKind::LeftOut && issue.kind != ZipIssueKind::SpecialFile;
    });
}

const char* issueKindName(ZipIssueKind kind)
{
    switch (kind) {
    case ZipIssueKind::Unreadable:
        return "unreadable";
    case ZipIssueKind::Vanished:
        return "vanished";
    case ZipIssueKind::Changed:
        return "changed while read";
    case ZipIssueKind::SpecialFile:
        return "special file";
    case ZipIssueKind::FolderUnreadable:
        return "folder unreadable";
    case ZipIssueKind::LeftOut:
        return "left out";
    }
    return "unknown";
}

const char* issueCauseName(ZipIssueCause cause)
{
    switch (cause) {
    case ZipIssueCause::System:
        return "system";
    case ZipIssueCause::NotRegular:
        return "not a regular file, folder or link";
    case ZipIssueCause::NoLongerRegular:
        return "no longer a regular file";
    case ZipIssueCause::Shrank:
        return "ended early";
    case ZipIssueCause::Altered:
        return "changed while read";
    case ZipIssueCause::LeftOut:
        return "left out";
    }
    return "unknown";
}

const char* failureCauseName(ZipFailureCause cause)
{
    switch (cause) {
    case ZipFailureCause::System:
        return "system";
    case ZipFailureCause::NoSource:
        return "no folder given";
    case ZipFailureCause::SourceNotFolder:
        return "not a folder";
    case ZipFailureCause::ArchiveIsFolder:
        return "a folder has the archive's name";
    case ZipFailureCause::CheckFailed:
        return "did not read back as written";
    case ZipFailureCause::PlaceChanged:
        return "the archive's folder is no longer the folder it was";
    case ZipFailureCause::Refused:
        return "the step before the replacement failed";
    case ZipFailureCause::OutOfMemory:
        return "out of memory";
    case ZipFailureCause::Unexpected:
        return "unexpected";
    }
    return "unknown";
}

ZipResult packFolder(const std::string& source, const std::string& archive, const ZipOptions& options,
                     const ZipCallbacks& callbacks, const std::atomic<bool>& cancel)
{
    ZipResult result;
    Packer packer(options, callbacks, cancel, result);
    try {
        packer.packFolder(source, archive);
    } catch (const std::exception& e) {
        result.failure = ZipFailure {archive, {}, ZipFailureCause::Unexpected, e.what()};
    }
    return result;
}

ZipResult packListing(TreeListing listing, const std::string& archive, const ZipOptions& options,
                      const ZipCallbacks& callbacks, const std::atomic<bool>& cancel)
{
    ZipResult result;
    Packer packer(options, callbacks, cancel, result);
    try {
        packer.packListing(std::move(listing), archive);
    } catch (const std::exception& e) {
        result.failure = ZipFailure {archive, {}, ZipFailureCause::Unexpected, e.what()};
    }
    return result;
}

}  // namespace salvenda::backup
