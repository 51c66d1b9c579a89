#include "OutputFiles.h"

#include <csignal>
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
    char pendingPaths[maxPending][maxPathBytes];
    volatile std::sig_atomic_t pendingInUse[maxPending] {};

    int registerPending (const juce::File& file)
    {
        const auto path = file.getFullPathName().toStdString();

        if (path.size() >= maxPathBytes)
            return -1;

        for (int slot = 0; slot < maxPending; ++slot)
        {
            if (pendingInUse[slot] == 0)
            {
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

    extern "C" void removePendingAndExit (int signalNumber)
    {
        for (int slot = 0; slot < maxPending; ++slot)
            if (pendingInUse[slot] != 0)
                ::unlink (pendingPaths[slot]);

        ::_exit (128 + signalNumber);
    }
}

void removePendingOutputsOnInterrupt()
{
    for (auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signalNumber, removePendingAndExit);
}

PendingOutput::PendingOutput (const juce::File& targetFile, const juce::String& whatItIs)
    : target (targetFile), what (whatItIs)
{
    const auto name = target.getFullPathName();

    if (target.isDirectory())
        throw RenderError (exitOutput, "cannot write the " + what + " " + name + ": it is a folder.");

    const auto folder = target.getParentDirectory();

    if (! folder.isDirectory())
        throw RenderError (exitOutput, "cannot write the " + what + " " + name + ": the folder "
                                           + folder.getFullPathName() + " does not exist.");

    temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
    const auto& file = temporary->getFile();
    output = std::make_unique<juce::FileOutputStream> (file);

    if (! output->openedOk())
    {
        const auto reason = output->getStatus().getErrorMessage();
        output.reset();
        file.deleteFile();
        throw RenderError (exitOutput, "cannot write the " + what + " " + name + ": "
                                           + (reason.isNotEmpty() ? reason : juce::String ("permission denied")) + ".");
    }

    cleanupSlot = registerPending (file);
}

PendingOutput::~PendingOutput()
{
    output.reset();
    temporary.reset();    // deletes the temporary file unless it was moved into place
    unregisterPending (cleanupSlot);
}

juce::FileOutputStream& PendingOutput::stream()
{
    jassert (output != nullptr);
    return *output;
}

std::unique_ptr<juce::FileOutputStream> PendingOutput::releaseStream()
{
    return std::move (output);
}

void PendingOutput::commit()
{
    if (output != nullptr)
    {
        output->flush();
        const auto status = output->getStatus();
        output.reset();

        if (status.failed())
            throw RenderError (exitOutput, "cannot write the " + what + " " + target.getFullPathName() + ": "
                                               + status.getErrorMessage() + ".");
    }

    if (! temporary->overwriteTargetFileWithTemporary())
        throw RenderError (exitOutput, "cannot move the " + what + " into place at " + target.getFullPathName() + ".");

    unregisterPending (cleanupSlot);
    cleanupSlot = -1;
}
}
