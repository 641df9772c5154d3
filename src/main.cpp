/*
 * Passes the command line to run_kelvara(), whose result becomes the exit code.
 */
#include "app/start.h"

int main(int argc, char *argv[]) {
    return kelvara::run_kelvara(argc, argv);
}
