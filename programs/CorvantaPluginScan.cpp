// CorvantaPluginScan: the plugin helper program. The main program starts it as a child process
// for one job: scan one plugin file into a result file, or host one instrument in isolation. It
// opens no window, reads no input and reports only through its files and its exit code.

#include "base/CommandLine.h"
#include "base/LetterCase.h"
#include "base/ProgramSignals.h"
#include "base/TemporaryFiles.h"
#include "base/WorkerModes.h"
#include "pluginscan/HelperCommandLine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <thread>

class CorvantaPluginScanApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "CorvantaPluginScan"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; } // e.g. a scan beside a runtime host

    void initialise (const juce::String&) override
    {
        // A file-size limit fails the write of a result file (which the job reports) instead of
        // ending the process with SIGXFSZ.
        corvanta::makeFileSizeLimitFailWrites();
        // The program ends a helper with SIGTERM (so does the helper's parent dying): taken at once,
        // except inside the few library calls that must not be cut off half-way.
        corvanta::holdTerminationInSections();
        endWithParentProcess();

        // The job runs on a worker; the message loop stays free to create plugin instances for it.
        worker = startWorkerJob ([tokens = corvanta::argumentTokens (getCommandLineParameterArray())] {
            return corvanta::runCommandLineWorker (tokens);
        });
    }

    void shutdown() override
    {
        // Either the job has posted its exit code, or a quit from outside ends it mid-way.
        if (worker != nullptr && worker->joinable())
            worker->detach();
    }

    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<std::thread> worker;
};

namespace
{
// Before any thread starts, as in the main program: the helper lower-cases and compares names too.
const bool letterCaseSet = (corvanta::useUnicodeLetterCase(), true);
} // namespace

START_JUCE_APPLICATION (CorvantaPluginScanApp)
