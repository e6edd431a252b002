// Renders an SVG picture into PNGs with a transparent background, the way
// the program's bitmap pictures are made from their sources:
//   render_picture <in.svg> <out.png> <width> <height>
//   render_picture --sizes <in.svg> <out-prefix> <side>...   (<out-prefix>-<side>.png, square)
//   render_picture --icon <in.svg> <out.ico> <side>...        (a Windows icon holding every side)

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

namespace {

QImage render(QSvgRenderer& renderer, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    renderer.render(&painter);
    return image;
}

QByteArray pngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An .ico file whose images are PNGs (read by Windows since Vista). Qt's own
// ICO writer stores one image per file, and an icon wants every size.
QByteArray iconOf(const QList<QImage>& images)
{
    QByteArray header;
    auto put16 = [&header](quint16 value) { header.append(char(value & 0xff)).append(char(value >> 8)); };
    auto put32 = [&](quint32 value) {
        put16(quint16(value & 0xffff));
        put16(quint16(value >> 16));
    };
    put16(0);  // reserved
    put16(1);  // an icon
    put16(quint16(images.size()));
    QByteArray data;
    quint32 offset = 6 + 16 * quint32(images.size());
    for (const QImage& image : images) {
        const QByteArray png = pngOf(image);
        header.append(char(image.width() >= 256 ? 0 : image.width()));  // 0 means 256
        header.append(char(image.height() >= 256 ? 0 : image.height()));
        header.append(char(0)).append(char(0));  // no palette, reserved
        put16(1);  // colour planes
        put16(32);  // bits per pixel
        put32(quint32(png.size()));
        put32(offset);
        offset += quint32(png.size());
        data += png;
    }
    return header + data;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

}  // namespace

int main(int argc, char* argv[])
{
    // Text in the picture needs fonts, and fonts need a GUI application; no
    // display is needed for that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QStringList arguments = application.arguments();
    const QString mode =
        arguments.size() > 1 && arguments[1].startsWith(QLatin1String("--")) ? arguments[1] : QString();
    if (!mode.isEmpty())
        arguments.removeAt(1);
    const bool usable =
        mode.isEmpty() ? arguments.size() == 5
                       : (mode == QLatin1String("--sizes") || mode == QLatin1String("--icon")) && arguments.size() >= 4;
    if (!usable) {
        std::fputs("usage: render_picture <in.svg> <out.png> <width> <height>\n"
                   "       render_picture --sizes <in.svg> <out-prefix> <side>...\n"
                   "       render_picture --icon <in.svg> <out.ico> <side>...\n",
                   stderr);
        return 2;
    }
    for (const QString& number : arguments.mid(3)) {
        if (number.toInt() <= 0) {
            std::fprintf(stderr, "render_picture: not a size: %s\n", qPrintable(number));
            return 2;
        }
    }
    QSvgRenderer renderer(arguments[1]);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "render_picture: cannot read %s\n", qPrintable(arguments[1]));
        return 1;
    }

    bool written = true;
    if (mode.isEmpty()) {
        written = writeFile(arguments[2], pngOf(render(renderer, arguments[3].toInt(), arguments[4].toInt())));
    } else if (mode == QLatin1String("--sizes")) {
        for (const QString& side : arguments.mid(3)) {
            const QString path = arguments[2] + QLatin1Char('-') + side + QLatin1String(".png");
            written = written && writeFile(path, pngOf(render(renderer, side.toInt(), side.toInt())));
        }
    } else {
        QList<QImage> images;
        for (const QString& side : arguments.mid(3))
            images << render(renderer, side.toInt(), side.toInt());
        written = writeFile(arguments[2], iconOf(images));
    }
    if (!written) {
        std::fprintf(stderr, "render_picture: cannot write %s\n", qPrintable(arguments[2]));
        return 1;
    }
    return 0;
}
