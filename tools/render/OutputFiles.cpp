/*
 * Makes each output file appear only once it is complete. PendingOutput checks the target, creates
 * any missing parent folders and opens a hidden temporary file beside it. The caller writes
 * through stream() or takes the stream with releaseStream(), then commit() moves the temporary
 * over the target. Destroying an uncommitted output deletes the temporary and the folders it made.
 * A fixed table of temporary paths, filled on open and cleared on commit or destruction, lets the
 * handler installed by removePendingOutputsOnInterrupt delete them on SIGINT, SIGTERM or SIGHUP.
 */
#include "OutputFiles.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <cstring>
#include <unistd.h>

namespace veltrane::render
{
namespace
{
// Paths of the temporary files still open, readable from a signal handler: fixed storage,
// and a slot is marked in use only after its path is complete.
constexpr int maxPending = 8;
constexpr size_t maxPathBytes = 4096;
// Fixed arrays rather than containers, because the signal handler can read them but cannot
// allocate or take locks.
char pendingPaths[maxPending][maxPathBytes];
volatile std::sig_atomic_t pendingInUse[maxPending] {};

int registerPending (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();

    // A path too long for a slot, or a full table, gives -1. That file is then just not removed on
    // interrupt, and unregisterPending ignores -1.
    if (path.size() >= maxPathBytes)
        return -1;

    for (int slot = 0; slot < maxPending; ++slot)
    {
        if (pendingInUse[slot] == 0)
        {
            // The copy includes the terminating null and is made before the slot is flagged, so
            // the handler never reads a partial path.
            std::memcpy (pendingPaths[slot], path.c_str(), path.size() + 1);
            pendingInUse[slot] = 1;
            return slot;
        }
    }

    return -1;
}

void unregisterPending (int slot)
{
    if (slot >= 0)
        pendingInUse[slot] = 0;
}

// Uses only unlink and _exit, both callable from a signal handler. The exit status is 128 plus the
// signal, for example 130 for SIGINT (2).
extern "C" void removePendingAndExit (int signalNumber)
{
    for (int slot = 0; slot < maxPending; ++slot)
        if (pendingInUse[slot] != 0)
            ::unlink (pendingPaths[slot]);

    ::_exit (128 + signalNumber);
}
} // namespace

void removePendingOutputsOnInterrupt()
{
    for (auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signalNumber, removePendingAndExit);
}

PendingOutput::PendingOutput (const juce::File& targetFile, const juce::String& whatItIs, bool overwrite)
    : target (targetFile)
    , what (whatItIs)
{
    const auto name = target.getFullPathName();

    if (target.isDirectory())
        throw RenderError (exitOutput, "cannot write the " + what + " " + name + ": it is a folder.");

    // A symbolic link counts as existing even when it points nowhere, so it is never replaced
    // silently.
    if (target.existsAsFile() || target.isSymbolicLink())
    {
        if (! overwrite)
            throw RenderError (exitOutput,
                               "the " + what + " " + name
                                   + " exists; nothing was written. "
                                     "Add --overwrite (or -y) to replace it.");

        // Without its owner's write bit a file is read-only, also to root, who could write it anyway.
        struct stat status
        {
        };

        if (::access (name.toRawUTF8(), W_OK) != 0
            || (::stat (name.toRawUTF8(), &status) == 0 && (status.st_mode & S_IWUSR) == 0))
            throw RenderError (exitOutput, "the " + what + " " + name + " is read-only; it was not replaced.");
    }

    // A missing folder is made (and removed again if the render fails), as for out/demo.wav.
    for (auto folder = target.getParentDirectory(); ! folder.exists(); folder = folder.getParentDirectory())
        createdFolders.add (folder);

    // Creates the folders in reverse order, outermost first, since each needs its parent.
    for (int i = createdFolders.size(); --i >= 0;)
    {
        if (! createdFolders[i].createDirectory().wasOk())
        {
            // Removes what this loop has already made. getFirst is the innermost missing folder,
            // and the message names that one.
            removeCreatedFolders();
            throw RenderError (exitOutput,
                               "cannot write the " + what + " " + name + ": the folder "
                                   + createdFolders.getFirst().getFullPathName() + " cannot be created.");
        }
    }

    // Catches a parent path that exists but is a file, which the folder loop skips because it
    // exists.
    if (! target.getParentDirectory().isDirectory())
        throw RenderError (exitOutput,
                           "cannot write the " + what + " " + name + ": " + target.getParentDirectory().getFullPathName()
                               + " is not a folder.");

    // The hidden temporary sits in the target's own folder, so the final move stays within one
    // folder.
    temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
    const auto& file = temporary->getFile();
    output = std::make_unique<juce::FileOutputStream> (file);

    if (! output->openedOk())
    {
        const auto reason = output->getStatus().getErrorMessage();
        output.reset();
        file.deleteFile();
        // Folders made for this output are removed again, so a failed open leaves nothing behind.
        removeCreatedFolders();
        throw RenderError (exitOutput,
                           "cannot write the " + what + " " + name + ": "
                               + (reason.isNotEmpty() ? reason : juce::String ("permission denied")) + ".");
    }

    // Registered only once the file exists and is open, so the handler never unlinks a path it did
    // not create.
    cleanupSlot = registerPending (file);
}

PendingOutput::~PendingOutput()
{
    // The stream is closed before the temporary is deleted.
    output.reset();
    temporary.reset(); // deletes the temporary file unless it was moved into place
    unregisterPending (cleanupSlot);

    // After a commit the folders hold the result and stay.
    if (! committed)
        removeCreatedFolders();
}

void PendingOutput::removeCreatedFolders()
{
    // Only folders this run made, and only while empty: another output may have gone there.
    for (const auto& folder : createdFolders)
        if (folder.isDirectory() && folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
            folder.deleteFile();

    createdFolders.clear();
}

juce::FileOutputStream& PendingOutput::stream()
{
    jassert (output != nullptr);
    return *output;
}

std::unique_ptr<juce::FileOutputStream> PendingOutput::releaseStream()
{
    // Afterwards stream() must not be called, and commit() skips the flush because whoever took
    // the stream has already closed it.
    return std::move (output);
}

void PendingOutput::commit()
{
    if (output != nullptr)
    {
        // A failed write is caught here, before the move, so the target keeps its old contents.
        output->flush();
        const auto status = output->getStatus();
        output.reset();

        if (status.failed())
            throw RenderError (
                exitOutput, "cannot write the " + what + " " + target.getFullPathName() + ": " + status.getErrorMessage() + ".");
    }

    if (! temporary->overwriteTargetFileWithTemporary())
        throw RenderError (exitOutput, "cannot move the " + what + " into place at " + target.getFullPathName() + ".");

    // Unregistered only after the move, because the temporary path then no longer exists.
    unregisterPending (cleanupSlot);
    cleanupSlot = -1;
    committed = true;
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat first
    {
    }, second {};

    // When both exist, equal device and inode numbers mean one file, so hard links and symbolic
    // links to the input count as the same file.
    if (::stat (a.getFullPathName().toRawUTF8(), &first) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;

    // Not both there: the same name in the same real folder.
    const auto resolved = [] (const juce::File& f)
    {
        char buffer[PATH_MAX];
        const auto folder = f.getParentDirectory().getFullPathName();
        const auto* real = ::realpath (folder.toRawUTF8(), buffer);
        return (real != nullptr ? juce::String::fromUTF8 (real) : folder) + "/" + f.getFileName();
    };

    return resolved (a) == resolved (b);
}
} // namespace veltrane::render
