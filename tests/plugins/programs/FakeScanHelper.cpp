// Stands in for CorvantaPluginScan in the sandbox scan's tests. The candidate file it is asked to
// scan says what to do, one key=value a line:
//   result=<text>   the result file's text ("\n" in it separates lines; written with CR LF)
//   exit=<n>        the exit code (default 0)
//   crash=1         die of SIGSEGV before writing anything
//   hang=1          never end
//   stdout=<n>      write n bytes to standard output first (nobody reads them)
//   log=<path>      append "start <pid>" and "end <pid>" lines, to show helpers never overlap
// A candidate that cannot be read gives "status=fail\nreason=no-matching-format".

#include "FakeProgramSupport.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>

namespace
{
void appendLog (const std::string& path, const std::string& what)
{
    if (path.empty())
        return;
    std::ofstream out (path, std::ios::app);
    out << what << " " << getpid() << "\n";
}
} // namespace

int main (int argc, char** argv)
{
    const auto candidate = fake::argumentAfter (argc, argv, "--scan-plugin");
    const auto output = fake::argumentAfter (argc, argv, "--scan-output");
    std::ifstream probe (candidate);
    auto behaviour = fake::readKeyValues (candidate);
    if (! probe)
        behaviour["result"] = "status=fail\\nreason=no-matching-format";

    appendLog (behaviour["log"], "start");
    if (! behaviour["stdout"].empty())
    {
        const std::string chunk (4096, 'x');
        for (long left = std::atol (behaviour["stdout"].c_str()); left > 0; left -= (long) chunk.size())
            if (std::fwrite (chunk.data(), 1, (size_t) std::min<long> (left, (long) chunk.size()), stdout) == 0)
                break;
        std::fflush (stdout);
    }
    if (behaviour["crash"] == "1")
        std::raise (SIGSEGV);
    if (behaviour["hang"] == "1")
        for (;;)
            pause();

    if (! output.empty())
    {
        std::string text = behaviour["result"];
        std::string converted;
        for (size_t i = 0; i < text.size(); ++i)
        {
            if (text.compare (i, 2, "\\n") == 0)
            {
                converted += "\r\n";
                ++i;
            }
            else
                converted += text[i];
        }
        const auto temporary = output + ".part";
        {
            std::ofstream out (temporary, std::ios::binary);
            out << converted;
        }
        std::rename (temporary.c_str(), output.c_str());
    }
    appendLog (behaviour["log"], "end");
    return std::atoi (behaviour["exit"].c_str());
}
