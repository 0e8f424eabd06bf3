// Draws the program icon: a slate-to-blue rounded tile holding a chip outline crossed by a pulse
// line (the machine under load, watched). Writes app_icon.png (64 px), app_icon_256.png and the
// multi-size app_icon.ico into the folder given as the only argument. Run by draw_icons.sh; the
// outputs are kept in the tree, so a build never needs this program.
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <cstdio>
#include <vector>

namespace {

QImage draw(int side) {
  QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(side / 256.0, side / 256.0);
  const bool tiny = side <= 24;  // pins and fine lines vanish at these sizes

  QPainterPath tile;
  tile.addRoundedRect(QRectF(8, 8, 240, 240), 52, 52);
  QLinearGradient bg(0, 8, 0, 248);
  bg.setColorAt(0.0, QColor("#1E3A8A"));
  bg.setColorAt(1.0, QColor("#0F172A"));
  p.fillPath(tile, bg);
  p.setPen(QPen(QColor(255, 255, 255, 40), 4));
  p.drawPath(tile);

  const QColor chip("#E2E8F0");
  const double stroke = tiny ? 22 : 12;
  p.setPen(QPen(chip, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(64, 64, 128, 128), 18, 18);
  if (!tiny) {
    p.setPen(QPen(chip, 10, Qt::SolidLine, Qt::RoundCap));
    for (const double at : {96.0, 128.0, 160.0}) {
      p.drawLine(QPointF(at, 40), QPointF(at, 56));
      p.drawLine(QPointF(at, 200), QPointF(at, 216));
      p.drawLine(QPointF(40, at), QPointF(56, at));
      p.drawLine(QPointF(200, at), QPointF(216, at));
    }
  }

  QPainterPath pulse;
  pulse.moveTo(30, 138);
  pulse.lineTo(92, 138);
  pulse.lineTo(110, 96);
  pulse.lineTo(134, 178);
  pulse.lineTo(152, 122);
  pulse.lineTo(164, 138);
  pulse.lineTo(226, 138);
  p.setPen(QPen(QColor("#0F172A"), tiny ? 40 : 30, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(pulse);  // a dark halo keeps the line apart from the chip outline
  p.setPen(QPen(QColor("#10B981"), tiny ? 24 : 16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(pulse);
  p.end();
  return img.convertToFormat(QImage::Format_ARGB32);
}

QByteArray png_bytes(const QImage& img) {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out;
}

// A 32-bit DIB with an all-clear AND mask, the form every Windows icon loader reads.
QByteArray dib_bytes(const QImage& img) {
  const int w = img.width(), h = img.height();
  QByteArray out(40, '\0');
  auto put32 = [&](int at, quint32 v) { qToLittleEndian(v, out.data() + at); };
  auto put16 = [&](int at, quint16 v) { qToLittleEndian(v, out.data() + at); };
  put32(0, 40);
  put32(4, static_cast<quint32>(w));
  put32(8, static_cast<quint32>(2 * h));
  put16(12, 1);
  put16(14, 32);
  for (int y = h - 1; y >= 0; --y) {
    const auto* row = reinterpret_cast<const quint32*>(img.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      char px[4];
      qToLittleEndian(row[x], px);  // ARGB32 in memory order is B, G, R, A
      out.append(px, 4);
    }
  }
  const int mask_row = ((w + 31) / 32) * 4;
  out.append(QByteArray(mask_row * h, '\0'));
  return out;
}

QByteArray ico_bytes(const std::vector<QImage>& images) {
  std::vector<QByteArray> bodies;
  for (const auto& img : images)
    bodies.push_back(img.width() >= 256 ? png_bytes(img) : dib_bytes(img));
  QByteArray out(6 + 16 * static_cast<int>(images.size()), '\0');
  qToLittleEndian<quint16>(1, out.data() + 2);
  qToLittleEndian<quint16>(static_cast<quint16>(images.size()), out.data() + 4);
  quint32 offset = static_cast<quint32>(out.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    char* e = out.data() + 6 + 16 * static_cast<int>(i);
    e[0] = static_cast<char>(images[i].width() >= 256 ? 0 : images[i].width());
    e[1] = static_cast<char>(images[i].height() >= 256 ? 0 : images[i].height());
    qToLittleEndian<quint16>(1, e + 4);
    qToLittleEndian<quint16>(32, e + 6);
    qToLittleEndian<quint32>(static_cast<quint32>(bodies[i].size()), e + 8);
    qToLittleEndian<quint32>(offset, e + 12);
    offset += static_cast<quint32>(bodies[i].size());
  }
  for (const auto& b : bodies) out.append(b);
  return out;
}

bool write(const QString& path, const QByteArray& data) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_icons <assets folder>\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  std::vector<QImage> ico;
  for (const int side : {16, 24, 32, 48, 64, 128, 256}) ico.push_back(draw(side));
  const bool ok = write(dir + "/app_icon_256.png", png_bytes(ico.back())) &&
                  write(dir + "/app_icon.png", png_bytes(draw(64))) &&
                  write(dir + "/app_icon.ico", ico_bytes(ico));
  return ok ? 0 : 1;
}
