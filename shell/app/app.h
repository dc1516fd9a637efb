// The application's run routine, called by the executable's main.
//
// It reads the launch options, picks the platform (`--stdio` for the
// headless line protocol), creates the shared state in its fixed order,
// builds the command table, runs the platform's event loop and, when that
// ends, stops the pools and the session before returning the exit code.
//
// Threads: call `run` once, on the process's main thread.
#pragma once

namespace orvalo::shell {

int run(int argc, char** argv);

}  // namespace orvalo::shell
