/*
 * Joins the copy job to the remote stores: from a mirror's text it gets an address, a store and a
 * record file, runs copyToRemote() and translates the outcome into the job's own result. Apart
 * from running out of memory, standard exceptions from opening or copying become failures in that
 * result. Failures reach the failure hook together, after the copy has ended.
 */
#include "remote/mirrorcopier.h"

#include "remote/md5.h"

#include <exception>
#include <new>

namespace salvenda::remote {

std::string recordFileFor(const std::string& settingsFolder, const std::string& mirrorText)
{
    Md5 md5;
    md5.add(mirrorText.data(), mirrorText.size());
    // The name depends on the exact text of the mirror: the same address spelled differently gets
    // another record file.
    const std::string name = "espejo-remoto-" + toHex(md5.finish()).substr(0, 12) + ".txt";
    if (settingsFolder.empty())
        return name;
    const char last = settingsFolder.back();
    return settingsFolder + (last == '/' || last == '\\' ? "" : "/") + name;
}

backup::MirrorCopyResult mirrorResultOf(const RemoteCopyResult& copy)
{
    backup::MirrorCopyResult result;
    result.remote = true;
    result.cancelled = copy.cancelled;
    result.filesCopied = copy.filesUploaded;
    result.filesUnchanged = copy.filesUnchanged;
    result.bytesCopied = copy.bytesUploaded;
    result.versionsRemoved = copy.versionsRemoved;
    for (const RemoteCopyFailure& failure : copy.failures) {
        // The first match wins, so damage outranks the rest. An empty path means the failure
        // belongs to no single file, and it is told as a folder failure.
        const backup::FailureKind kind = failure.damage         ? backup::FailureKind::DamagedArchive
                                         : failure.removal      ? backup::FailureKind::RemoveVersion
                                         : failure.path.empty() ? backup::FailureKind::ListFolder
                                                                : backup::FailureKind::CopyFile;
        result.failures.push_back({failure.path, kind, {}, {}, failure.damage, failure.fault, failure.detail});
    }
    return result;
}

backup::RemoteCopier remoteCopier(StoreOptions options, std::string settingsFolder)
{
    // The options and the folder are moved into the function, which can therefore outlive the call
    // that made it.
    return [options = std::move(options), settingsFolder = std::move(settingsFolder)](
               const std::string& sourceFolder, const std::string& mirrorText,
               const backup::MirrorCopyHooks& hooks) -> backup::MirrorCopyResult {
        backup::MirrorCopyResult result;
        std::optional<RemoteAddress> address;
        try {
            address = parseRemoteAddress(mirrorText);
        } catch (const RemoteError& error) {
            result.refusalDetail = error.detail();
        }
        // Reached with a detail when the parser threw, and without one when it just found no
        // address. This return comes before the failure hook, so a refusal is told only through
        // the result.
        if (!address) {
            result.remote = true;
            result.refusal = backup::MirrorRefusal::BadRemoteAddress;
            return result;
        }
        RemoteCopyHooks copyHooks;
        copyHooks.progress = hooks.progress;
        copyHooks.cancel = hooks.cancel;
        copyHooks.readBack = hooks.readBack;
        copyHooks.recordFile = recordFileFor(settingsFolder, mirrorText);
        try {
            const std::unique_ptr<RemoteStore> store = openStore(*address, options);
            result = mirrorResultOf(copyToRemote(sourceFolder, *store, copyHooks));
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const RemoteError& error) {
            // An empty copy result still passes through mirrorResultOf(), which marks the result
            // as remote.
            result = mirrorResultOf({});
            result.failures.push_back({{}, backup::FailureKind::ListFolder, {}, {}, {}, error.fault(), error.detail()});
        } catch (const std::exception& error) {
            result = mirrorResultOf({});
            result.failures.push_back({{}, backup::FailureKind::ListFolder, {}, {}, {}, Fault::Other, error.what()});
        }
        if (hooks.failure) {
            for (const backup::CopyFailure& failure : result.failures)
                hooks.failure(failure);
        }
        return result;
    };
}

}  // namespace salvenda::remote
