#pragma once

// The names the application running on the platform goes by, which only the application knows.
// `main` hands them over with startApplication before anything else. A program that hands none
// (a test, a probe) stays untranslated, finds its resources only in "resources" beside its
// executable, and its windows have no icon and no application of the desktop behind them.
struct ApplicationNames {
    // Its text domain, and the folder of its installed resources: share/<name>.
    const char* name = nullptr;
    // The name of its desktop entry and of its icon.
    const char* desktopId = nullptr;
    // The program to run in a terminal instead when no display can be opened.
    const char* terminalProgram = nullptr;
    // The ID under which its window registers with the desktop, one window per ID and user: the
    // desktop ID for the installed programs, an ID of their own for the tests' programs.
    const char* applicationId = nullptr;
    // For its About window and its notifications: its name for people (untranslated, marked
    // with N_), its version, its address on the web and its licence (SPDX name).
    const char* displayName = nullptr;
    const char* version = nullptr;
    const char* homepage = nullptr;
    const char* license = nullptr;
};

// Main thread, once, before any other thread starts: keeps `names`, which must live as long as
// the program, and starts the translations of its text domain (startTranslations).
void startApplication(const ApplicationNames& names);

// The names handed over; all null before.
[[nodiscard]] const ApplicationNames& applicationNames();
