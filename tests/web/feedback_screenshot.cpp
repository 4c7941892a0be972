// Shows the feedback form with sample entries and saves the screen around its frame as a PNG
// (scripts/screenshot-feedback.sh runs it on Xvfb with a window manager).
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "ui_feedback.h"
#include "web/form/feedback_form.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s picture.png\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  TfrmWeb form(nullptr, "127.0.0.1:9");
  form.SetFeedbackContext("QT7 Pro Firmware Updater", "QP 1.26", "", "", "support@halvorn.example",
                          "", "", "", "/tmp/");
  form.show();
  Ui::TfrmWeb& ui = form.Form();
  ui.edName->setText("Jane Doe");
  ui.edCompany->setText("Lakes Survey Ltd");
  ui.edEmail->setText("jane.doe@lakes.example");
  ui.edTelephone->setText("+1 555 0100");
  ui.cbFeedbackType->setCurrentIndex(2);
  ui.reDescription->setPlainText(
      "The update stops at 40 % when the instrument runs on batteries.\n"
      "It works on mains power.");
  ui.edSendFile->setText("capture.log");
  ui.edEmailTo->setText("rep@dealer.example");
  int status = 1;
  QTimer::singleShot(1500, &form, [&] {
    const QRect frame = form.frameGeometry();
    QPixmap picture =
        form.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    status = picture.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    app.quit();
  });
  app.exec();
  return status;
}
