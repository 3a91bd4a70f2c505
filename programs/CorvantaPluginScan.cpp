#include <iostream>

int main (int, char**)
{
    std::cerr << "usage: CorvantaPluginScan --scan-plugin <file> --scan-output <file>" << std::endl;
    return 1;
}
