// The main window's side of an update run: the window as the workflow's UpdateUi, the one
// instrument protocol object, the services over it and the loader host, the workflow, and the
// run controls. TfrmMain makes one after its start-up, at the first use.
#pragma once

#include <memory>
#include <string>

#include "app/core_services.h"
#include "app/run_controls.h"
#include "app/update_ui.h"
#include "app/update_workflow.h"

struct Halv_protocol;

namespace app {

class TfrmMain;

class MainFormUpdate : public UpdateUi {
 public:
  explicit MainFormUpdate(TfrmMain& form);
  ~MainFormUpdate() override;
  MainFormUpdate(const MainFormUpdate&) = delete;
  MainFormUpdate& operator=(const MainFormUpdate&) = delete;

  UpdateWorkflow& Workflow() { return workflow_; }
  RunControls& Controls() { return controls_; }

  void ShowStatus(const std::string& text) override;
  void HideStatus() override;
  void SetProgress(int position) override;
  int Progress() const override;
  void Repaint() override;
  void SetInstruction(const std::string& text) override;
  void ShowMessageAndLog(const std::string& text, const std::string& caption,
                         MessageKind kind) override;
  bool AskOkCancel(const std::string& text, const std::string& caption) override;
  void Beep(MessageKind kind) override;
  std::string NewSerialText() const override;
  std::string Caption() const override;
  std::string PortText() const override;

  // Outside a run, at start-up and after File > Open Firmware File: where the current model's
  // settings file says that an update of its instrument waits to be finished, the status line
  // says so and names other models' waiting updates after it; where no other line stands, it
  // tells of those alone, and a line that tells to press Start for another model's update does
  // not stay.
  void ShowWaitingUpdate();

 private:
  void SetStatusLine(const std::string& text);

  TfrmMain& form_;
  std::unique_ptr<Halv_protocol> proto_;  // when start-up made none
  CoreUpdateServices services_;
  UpdateWorkflow workflow_;
  RunControls controls_;
};

}  // namespace app
