// Floor program: a bare DirectShow player of the file named on its command line, no window; ends at the end.
#include <windows.h>
#include <dshow.h>
#include <shellapi.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (count < 2) return 2;
  CoInitialize(nullptr);
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  if (!graph) return 1;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
  if (!control || !events || graph->RenderFile(args[1], nullptr) != S_OK) return 1;
  control->Run();
  LONG code = 0;
  events->WaitForCompletion(INFINITE, &code);
  control->Stop();
  events->Release();
  control->Release();
  graph->Release();
  CoUninitialize();
  return code == EC_COMPLETE ? 0 : 1;
}
