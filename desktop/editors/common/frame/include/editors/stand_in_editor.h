// A small editor made for the tests, standing in for a library's own editor until that is built:
// it has a document that changes (Edit > Change), Open and Save As through the frame's file dialogs
// (busy across the dialog and the load or save), the editor's Close with the unsaved-changes prompt
// (Yes and No only), and, for the test and system editors, a sub-dialog. Its command ids are the
// library's own for Open (test editor 32772, others 32773), Save As (32774 / 32775 / 32775), Close
// Editor (32775 / 32777 / 32771) and the sub-dialog (test editor 32776 Parameters, system editor
// 32782 Properties), so tests written against it keep working with the real editors.
#pragma once
#include <memory>

#include "editors/editor_frame.h"

std::unique_ptr<CEditorFrameDlg> MakeStandInEditor(const EditorFrameTraits& traits, RememberedFolder** lastCfgDir,
                                                   int tcMode);
