// The desktop program's entry point.
#include "ui/app.h"

int main(int argc, char** argv) { return kvx::ui::RunApplication(argc, argv); }
