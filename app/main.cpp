#include "app/FWUpdater.h"

int main() {
    FWUpdater updater;
    updater.run();
    return updater.exitStatus();
}
