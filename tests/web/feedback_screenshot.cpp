// Shows the feedback form with sample entries and saves the screen around its frame as a PNG
// (scripts/screenshot-feedback.sh runs it on Xvfb with a window manager). With
// --after-missing-name the name is left empty and Send pressed: the picture shows the form once
// the "Missing Information" warning has been closed, with the focus in the name field.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "tests/support/box_lines.h"
#include "ui_feedback.h"
#include "web/form/feedback_form.h"

int main(int argc, char** argv) {
  const bool afterMissingName = argc == 3 && std::strcmp(argv[2], "--after-missing-name") == 0;
  if (argc != 2 && !afterMissingName) {
    std::fprintf(stderr, "usage: %s picture.png [--after-missing-name]\n", argv[0]);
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
  int picturedAt = 1500;
  if (afterMissingName) {
    ui.edName->clear();
    ui.edCompany->setFocus();
    // Send once the form is up; the warning it gives is closed with its OK button.
    QTimer::singleShot(1000, &form, [&] { ui.btnSend->click(); });
    testsupport::OnNextBox(
        true, [](QMessageBox* box) { box->defaultButton()->click(); }, 300);
    picturedAt = 3000;
  }
  int status = 1;
  QTimer::singleShot(picturedAt, &form, [&] {
    if (afterMissingName && (QApplication::focusWidget() != ui.edName || !form.isActiveWindow())) {
      std::fprintf(stderr, "the name field does not have the focus\n");
      app.quit();
      return;
    }
    const QRect frame = form.frameGeometry();
    QPixmap picture =
        form.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    status = picture.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    app.quit();
  });
  app.exec();
  return status;
}
