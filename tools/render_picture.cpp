// Renders an SVG picture into a PNG of a given size with a transparent
// background, the way the program's bitmap pictures are made from their
// sources:  render_picture <in.svg> <out.png> <width> <height>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char* argv[])
{
    // Text in the picture needs fonts, and fonts need a GUI application; no
    // display is needed for that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 5) {
        std::fputs("usage: render_picture <in.svg> <out.png> <width> <height>\n", stderr);
        return 2;
    }
    QSvgRenderer renderer(arguments[1]);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "render_picture: cannot read %s\n", qPrintable(arguments[1]));
        return 1;
    }
    QImage image(arguments[3].toInt(), arguments[4].toInt(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        renderer.render(&painter);
    }
    if (!image.save(arguments[2], "PNG")) {
        std::fprintf(stderr, "render_picture: cannot write %s\n", qPrintable(arguments[2]));
        return 1;
    }
    return 0;
}
