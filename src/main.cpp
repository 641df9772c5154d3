#include "app/kelvara.h"

#include <QApplication>
#include <QPointer>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    // Closing the window deletes it; Exit leaves it to be deleted here.
    QPointer<kelvara::Kelvara> window = new kelvara::Kelvara;
    window->show();
    const int status = app.exec();
    delete window;
    return status;
}
