#include "app/CorvantaApplication.h"
#include "base/LetterCase.h"
#include "base/LocalTimeZone.h"
#include "base/WorkerModes.h"
#include "pluginscan/RuntimeHost.h"
#include "pluginscan/ScanJob.h"

namespace
{
// The main program runs the helper's jobs itself when the helper program is missing; the jobs
// sit above the application core, so they are handed to it here, before the application starts.
const bool helperJobsRegistered = (registerPluginHelperJobs (corvanta::runScanJob, corvanta::runRuntimeHost), true);
// Before any thread starts: the environment is changed.
const bool timeZoneSettled = (corvanta::settleLocalTimeZone(), true);
const bool letterCaseSet = (corvanta::useUnicodeLetterCase(), true);
} // namespace

START_JUCE_APPLICATION (CorvantaApplication)
