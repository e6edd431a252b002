// The window's file list with a million paths: the time to append them to
// ListBox1 (in the walk's batches) until the list is laid out and painted,
// and the memory that the list holds then.
//
//   QT_QPA_PLATFORM=offscreen filelistbench [--paths N] [--tree DIR]
//
// With --tree, LeerDirectorio on that tree is timed too (walk and append).

#include "Unit2.h"
#include "filelistmodel.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Resident memory of this process in MB, from /proc.
double residentMB(const char* field = "VmRSS:")
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::strlen(field))) / 1024.0;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    long paths = 1000000;
    QString tree;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--paths") == 0)
            paths = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--tree") == 0)
            tree = QString::fromLocal8Bit(argv[i + 1]);
    }

    QApplication app(argc, argv);
    TForm2 form;
    form.show();
    QApplication::processEvents();
    const double before = residentMB();

    // Paths as a walk of a large home folder gives them, about 70 bytes each.
    std::vector<salvenda::backup::FileBatch> batches;
    std::size_t bytes = 0;
    for (long i = 0; i < paths; ++i) {
        if (i % 16384 == 0)
            batches.emplace_back();
        const std::string path = "/home/ana/Documentos/proyecto_" + std::to_string(i / 100000) + "/sub "
                                 + std::to_string(i / 1000 % 100) + "/nivel_" + std::to_string(i / 50 % 20)
                                 + "/archivo_" + std::to_string(i) + ".dat";
        bytes += path.size();
        batches.back().add(path);
    }

    QElapsedTimer timer;
    timer.start();
    form.fileList()->append(std::move(batches));
    form.Labelcantidad->setText(QStringLiteral("cantidad de archivos ") + QString::number(form.fileList()->rowCount()));
    form.Labelcantidad->repaint();
    form.ListBox1->doItemsLayout();
    form.ListBox1->scrollToBottom();
    form.ListBox1->repaint();
    QApplication::processEvents();
    const qint64 appendMs = timer.elapsed();
    const double after = residentMB();

    // Scrolling through the whole list stays cheap.
    timer.restart();
    for (int step = 0; step < 100; ++step) {
        form.ListBox1->scrollTo(form.fileList()->index(int(paths * step / 100), 0));
        form.ListBox1->repaint();
    }
    const qint64 scrollMs = timer.elapsed();

    std::printf("%ld paths, %.1f MB of path text\n", paths, bytes / 1048576.0);
    std::printf("  append, lay out and paint  %6lld ms   (bar 2000 ms)\n", static_cast<long long>(appendMs));
    std::printf("  memory added               %6.1f MB  (bar 300 MB; resident %.1f -> %.1f MB, peak %.1f MB)\n",
                after - before, before, after, residentMB("VmHWM:"));
    std::printf("  100 jumps through the list %6lld ms\n", static_cast<long long>(scrollMs));
    std::printf("  last row: %s\n", qPrintable(form.fileList()->path(form.fileList()->rowCount() - 1)));

    if (!tree.isEmpty()) {
        const int rowsBefore = form.fileList()->rowCount();
        timer.restart();
        form.LeerDirectorio(tree);
        QApplication::processEvents();
        std::printf("  LeerDirectorio(%s): %d paths in %lld ms, %s\n", qPrintable(tree),
                    form.fileList()->rowCount() - rowsBefore, static_cast<long long>(timer.elapsed()),
                    qPrintable(form.Labelcantidad->text()));
    }
    return appendMs < 2000 && after - before < 300 ? 0 : 1;
}
