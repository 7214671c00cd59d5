// A start of the program cut down to its single-instance steps, for the tests: the first
// start holds the name and answers activations until its standard input closes; a later
// start asks the holder and ends. Each step is one line on standard output.
#include <cstdio>
#include <string>

#include <unistd.h>

#include "platform/Activation.h"
#include "platform/WinSync.h"

namespace {

void Say(const std::string& line)
{
    const std::string text = line + "\n";
    (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 64;
    const char* name = argv[1];
    const HANDLE mutex = CreateMutexA(nullptr, TRUE, name);
    if (!mutex) {
        Say("error " + std::to_string(GetLastError()));
        return 2;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        Say("exists");
        const BOOL answered = kelm::platform::ActivateOtherInstance(name, 20'000);
        Say(answered ? "activated the holder" : "no answer");
        return answered ? 0 : 1;
    }
    auto listener = kelm::platform::ListenForActivation(name, [] { Say("activated"); });
    if (!listener) {
        Say("cannot listen " + std::to_string(GetLastError()));
        return 3;
    }
    Say("holder");
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    listener.reset();
    CloseHandle(mutex);
    return 0;
}
