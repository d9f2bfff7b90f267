// The record-store tool's command line: one command per run.
#pragma once

// Runs the command in argv; returns the exit status (2 for a wrong argument count, else 0).
[[nodiscard]] int kzr_setcookie_main(int argc, char** argv);
