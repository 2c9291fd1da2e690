/*
 * Hands the command line to RunApp and exits with its result.
 */
#include "host/run_app.h"

int main(int argc, char** argv) {
  return quillfen::host::RunApp(argc, argv);
}
