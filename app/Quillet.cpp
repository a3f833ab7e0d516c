// The main block: initialize the application, title it, create the main form and
// run the event loop until the form is closed. The program takes no options.

#include "platform/qt/Application.h"
#include "ui/Unit1.h"

#include <cstdio>

int main(int argc, char** argv) {
    // Qt aborts when it cannot reach a display; say what is missing instead.
    if (const auto message = quillet::platform::MissingDisplayMessage("quillet")) {
        std::fprintf(stderr, "%s\n", message->c_str());
        return 1;
    }
    quillet::platform::TApplication application(argc, argv);
    application.Initialize();
    application.SetTitle("Morvane");
    quillet::TForm1* Form1 = nullptr;
    application.CreateForm(Form1);
    return application.Run();
}
