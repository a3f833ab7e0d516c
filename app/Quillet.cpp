// The program's entry point: the main block (app/Program.h).

#include "app/Program.h"

int main(int argc, char** argv) {
    return quillet::RunQuillet(argc, argv);
}
