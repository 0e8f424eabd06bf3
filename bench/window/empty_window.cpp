// The peer of the window-open bench: the least a Qt Widgets program does to show a window.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("empty window");
  window.resize(1200, 800);
  window.show();
  return QApplication::exec();
}
