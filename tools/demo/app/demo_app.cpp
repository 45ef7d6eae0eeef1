// The window tools of the demo catalog, one program with two faces picked by its file name:
// "desk-clock" shows the time, anything with "notes" in its name is a small note pad that keeps
// its text in the user's data folder. Small on purpose: the demo shows installing and starting
// real programs, not the programs themselves.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

QString versionBesideProgram() {
  QFile f(QCoreApplication::applicationDirPath() + "/VERSION");
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).trimmed();
}

int clock(QApplication& app) {
  QWidget window;
  QString version = versionBesideProgram();
  window.setWindowTitle(version.isEmpty() ? QStringLiteral("桌面时钟") : QStringLiteral("桌面时钟 %1").arg(version));
  auto* layout = new QVBoxLayout(&window);
  auto* time = new QLabel;
  auto* date = new QLabel;
  QFont big = time->font();
  big.setPointSize(40);
  time->setFont(big);
  time->setAlignment(Qt::AlignCenter);
  date->setAlignment(Qt::AlignCenter);
  layout->addWidget(time);
  layout->addWidget(date);
  auto tick = [time, date] {
    const QDateTime now = QDateTime::currentDateTime();
    time->setText(now.toString("HH:mm:ss"));
    date->setText(now.toString("yyyy-MM-dd dddd"));
  };
  tick();
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, tick);
  timer.start(1000);
  window.resize(320, 160);
  window.show();
  return app.exec();
}

int notes(QApplication& app) {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/tamsel-demo";
  QDir().mkpath(dir);
  const QString file = dir + "/notes.txt";
  QPlainTextEdit editor;
  editor.setWindowTitle(QStringLiteral("速记本 — %1").arg(file));
  QFile in(file);
  if (in.open(QIODevice::ReadOnly)) editor.setPlainText(QString::fromUtf8(in.readAll()));
  // Saved a moment after each change, so closing or stopping the tool loses nothing typed.
  QTimer save;
  save.setSingleShot(true);
  save.setInterval(500);
  QObject::connect(&editor, &QPlainTextEdit::textChanged, &save, qOverload<>(&QTimer::start));
  QObject::connect(&save, &QTimer::timeout, [&] {
    QFile out(file);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) out.write(editor.toPlainText().toUtf8());
  });
  editor.resize(480, 360);
  editor.show();
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString name = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
  return name.contains("notes") ? notes(app) : clock(app);
}
