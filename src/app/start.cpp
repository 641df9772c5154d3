#include "app/start.h"

#include "app/kelvara.h"
#include "command_line.h"
#include "platform/file_names.h"

#include <QApplication>
#include <QPointer>

#include <cstdio>

namespace kelvara {

namespace {

void write(std::FILE *stream, const QString &text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
}

int run_window(int argc, char *argv[], const QString &file) {
    // Every argument is the program's own, read above: Qt is given none of them.
    argc = 1;
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("kelvara"));
    // Closing the window deletes it; Exit leaves it to be deleted here.
    QPointer<Kelvara> window = make_main_window(file);
    window->show();
    const int status = app.exec();
    delete window;
    return status;
}

} // namespace

Kelvara *make_main_window(const QString &file) {
    auto *window = new Kelvara;
    if (!file.isEmpty())
        window->load_image_file(file);
    return window;
}

int run_kelvara(int argc, char *argv[]) {
    // Answered before Qt starts, so that --help needs no display.
    const StartRequest request = read_command_line(platform::program_arguments(argc, argv));
    switch (request.action) {
    case StartRequest::Action::Help:
        write(stdout, command_line_help());
        return 0;
    case StartRequest::Action::Version:
        write(stdout, version_text());
        return 0;
    case StartRequest::Action::Refuse:
        write(stderr, QStringLiteral("kelvara: %1\n").arg(request.error) + command_line_usage() +
                          QStringLiteral("Try 'kelvara --help'.\n"));
        return 2;
    case StartRequest::Action::Start:
        break;
    }
    return run_window(argc, argv, request.file);
}

} // namespace kelvara
