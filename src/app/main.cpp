// orvel-test: the Orvel console test tool. Starts the board-announcement
// listener, the command interpreter with the application's commands, and runs
// the prompt until the user types EXIT.
#include "app.h"
#include "clilibapi.h"

// Kept in a global so the still running listener stays reachable until exit.
static MyThread *listener;

int main(int /*argc*/, char ** /*argv*/)
{
    listener = new MyThread(nullptr);
    listener->start(QThread::InheritPriority);
    ZuvorovaInit();
    RegisterDebug();
    ZuvorovaRun();
    // The listener has no event loop, so quit() alone does not end it; the
    // interruption request lets it leave at its next poll. It is not waited
    // for: the process ends at once.
    listener->requestInterruption();
    listener->quit();
    return 0;
}
