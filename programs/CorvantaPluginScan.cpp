#include <cstdio>

// The plugin helper's jobs (scan one plugin, host one plugin in isolation) arrive with the
// plugin catalogue; until then the helper only states how it is called.
int main (int, char**)
{
    std::fputs ("Usage: CorvantaPluginScan --scan-plugin <path> --scan-output <file> [--load-preflight] [--runtime-probe]\n", stderr);
    return 1;
}
