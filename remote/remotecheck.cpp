/*
 * Compares the backup folder's good copies with what a remote store holds and sends again those
 * that are missing or differ. The store is listed once; each local copy is then looked up in that
 * list, first by size and then by checksum, and the bad ones are queued. The queue is worked
 * through only after the comparison, and each queued copy ends in the report either healed or with
 * the problem that kept it from being healed. A cancel ends the comparison early, but what was
 * queued by then is still reported.
 */
#include "remote/remotecheck.h"

#include "platform/fileaccess.h"
#include "remote/md5.h"
#include "remote/s3store.h"

#include <algorithm>
#include <exception>
#include <map>
#include <new>

namespace salvenda::remote {

namespace {

using backup::CopyFound;
using backup::CopyOutcome;
using backup::HealProblem;

// The MD5 of what the store holds at `path`, read back whole.
std::string remoteMd5(RemoteStore& store, const std::string& path, const std::atomic<bool>& cancel)
{
    // The file is hashed chunk by chunk as it arrives, so its size does not decide how much memory
    // is needed here. The second callback returns false once a cancel is asked for.
    Md5 md5;
    store.download(
        path, [&](const char* data, std::size_t size) { md5.add(data, size); },
        [&](std::uint64_t) { return !cancel.load(); });
    return toHex(md5.finish());
}

}  // namespace

void checkRemoteMirror(RemoteStore& store, const std::string& backupFolder, const std::vector<backup::GoodCopy>& copies,
                       bool checkOnly, backup::PlaceReport& report, const backup::VerifyProgressFunction& progress,
                       const std::atomic<bool>& cancel)
{
    std::map<std::string, RemoteEntry> remote;
    try {
        // Should a path be listed twice, the first entry stays.
        for (RemoteEntry& entry : store.list())
            remote.emplace(entry.path, std::move(entry));
    } catch (const RemoteError& error) {
        report.unavailable = true;
        report.remoteFault = error.fault();
        report.remoteDetail = error.detail();
        return;
    }
    const bool tagged = store.address().kind == RemoteAddress::Kind::S3;

    // Points into the caller's `copies`, which must stay unchanged during the check.
    struct Local {
        const backup::GoodCopy* copy;
        platform::NodeInfo info;
    };
    std::vector<Local> locals;
    backup::VerifyProgress told;
    told.phase = backup::VerifyPhase::Checking;
    told.place = report.place;
    // Sizes are gathered before any comparison, so that the progress has its totals from the first
    // call. A copy that cannot be examined is reported and left out of those totals.
    for (const backup::GoodCopy& copy : copies) {
        platform::SystemError error;
        const platform::NodeInfo info = platform::examineNode(backupFolder + "/" + copy.path, error);
        if (error) {
            report.failures.push_back({copy.path, backup::PlaceFailureKind::ListFolder, error});
            continue;
        }
        locals.push_back({&copy, info});
        told.bytesTotal += info.size;
    }
    told.copiesTotal = locals.size();

    // The comparison: what is missing or differs.
    std::vector<std::pair<const Local*, CopyFound>> toHeal;
    for (const Local& local : locals) {
        // Leaves the loop, not the function: the queued copies still pass through the heal loop,
        // which marks them cancelled unless only checking.
        if (cancel.load())
            break;
        const std::string& path = local.copy->path;
        told.path = path;
        if (progress)
            progress(told);
        const auto there = remote.find(path);
        CopyFound found;
        found.path = path;
        found.kind = local.copy->kind;
        found.missing = there == remote.end();
        bool good = false;
        // A missing copy or one of another size is already known to be bad, so neither side is
        // read for it.
        if (!found.missing && there->second.size == local.info.size) {
            try {
                // The last of the local tags is the whole file's MD5.
                const auto tags = localS3Tags(backupFolder + "/" + path, &cancel);
                // With S3 a match with any one of the local tags is enough, and nothing is
                // downloaded. Otherwise the remote file is read back whole, which costs its full
                // size in traffic.
                good = tagged ? std::find(tags.begin(), tags.end(), there->second.tag) != tags.end()
                              : remoteMd5(store, path, cancel) == tags.back();
            } catch (const RemoteError& error) {
                // A copy whose comparison was cancelled is neither counted nor queued, since
                // nothing is known about it.
                if (error.fault() == Fault::Cancelled || cancel.load())
                    break;
                // What could not be read there is as good as missing; why
                // goes with it.
                found.remoteFault = error.fault();
                found.remoteDetail = error.detail();
            }
        }
        ++report.checked;
        report.bytes += local.info.size;
        ++told.copiesDone;
        told.bytesDone += local.info.size;
        if (good) {
            ++report.good;
            continue;
        }
        // Missing and differing exclude each other; a copy that is there but could not be read
        // counts as differing.
        found.differs = !found.missing;
        toHeal.emplace_back(&local, std::move(found));
    }

    // The heals: the backup folder's copy sent again.
    std::optional<RemoteError> halted;
    // The order of the cases matters: a check without healing says so even after a cancel, and a
    // cancel outranks an earlier fault of the store.
    for (auto& [local, found] : toHeal) {
        if (checkOnly) {
            found.problem = HealProblem::CheckOnly;
        } else if (cancel.load()) {
            found.problem = HealProblem::Cancelled;
        } else if (halted) {
            found.problem = HealProblem::Upload;
            found.remoteFault = halted->fault();
            found.remoteDetail = halted->detail();
        } else {
            told.phase = backup::VerifyPhase::Healing;
            told.path = found.path;
            if (progress)
                progress(told);
            try {
                store.upload(backupFolder + "/" + found.path, found.path, local->info.mtimeSeconds,
                             [&](std::uint64_t) { return !cancel.load(); });
                found.outcome = CopyOutcome::Healed;
                found.from = backup::kBackupPlace;
                // A fault left from the comparison no longer applies once the copy has been
                // replaced.
                found.remoteFault.reset();
                found.remoteDetail.clear();
            } catch (const RemoteError& error) {
                if (error.fault() == Fault::Cancelled) {
                    found.problem = HealProblem::Cancelled;
                } else {
                    found.problem = HealProblem::Upload;
                    found.remoteFault = error.fault();
                    found.remoteDetail = error.detail();
                    // With five copies queued and such a fault at the second, the last three are
                    // not tried and carry the same fault. Other faults concern one file, and the
                    // next is still tried.
                    if (isWholeStoreFault(error.fault()))
                        halted = error;
                }
            }
        }
        report.found.push_back(std::move(found));
    }
}

backup::RemoteChecker remoteChecker(StoreOptions options)
{
    return [options = std::move(options)](const std::string& backupFolder, const std::vector<backup::GoodCopy>& copies,
                                          bool checkOnly, backup::PlaceReport& report,
                                          const backup::VerifyProgressFunction& progress,
                                          const std::atomic<bool>& cancel) {
        try {
            const auto address = parseRemoteAddress(report.folder);
            // Text that is no remote address takes the same way out as a store that cannot be
            // opened: the place is reported unavailable.
            if (!address)
                throw RemoteError(Fault::BadAddress, report.folder);
            const std::unique_ptr<RemoteStore> store = openStore(*address, options);
            checkRemoteMirror(*store, backupFolder, copies, checkOnly, report, progress, cancel);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const RemoteError& error) {
            // What the check had already written into the report before the exception stays there
            // beside this mark.
            report.unavailable = true;
            report.remoteFault = error.fault();
            report.remoteDetail = error.detail();
        } catch (const std::exception& error) {
            report.unavailable = true;
            report.remoteFault = Fault::Other;
            report.remoteDetail = error.what();
        }
    };
}

}  // namespace salvenda::remote
