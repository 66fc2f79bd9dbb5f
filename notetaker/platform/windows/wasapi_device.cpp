// The real WASAPI device: COM in a multithreaded apartment per capture thread, the device
// enumerator for default endpoints, event-driven shared-mode audio clients with the automatic
// format conversion, and process loopback through ActivateAudioInterfaceAsync where the system
// offers it.
#include <windows.h>
// Before the audio headers, so that their interface and format GUIDs are defined here.
#include <initguid.h>
#include <audioclient.h>
#include <mmreg.h>
#include <mmdeviceapi.h>

#include <atomic>

#include "notetaker/platform/windows/wasapi_device.h"
#include "notetaker/platform/windows/wide.h"

namespace kiv::notetaker::wasapi {

namespace {

constexpr REFERENCE_TIME kBufferDuration = 2000000;  // 200 ms in 100 ns units
// Shared mode normally takes the engine's mix format; the conversion flags let start() ask for its
// own float formats and have the system resample. The event flag obliges start() to set an event
// handle before it starts the client.
constexpr DWORD kStreamFlags =
    AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;

// Owns one COM reference and drops it on destruction. Copying is deleted, so two holders can't
// release the same reference.
template <class T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }
  void reset() {
    if (p) p->Release();
    p = nullptr;
  }
  T** out() {
    // Whatever is held must go first, since the callee overwrites the pointer and the old
    // reference would leak.
    reset();
    return &p;
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, spelled out: MinGW's ksmedia.h declares it without a definition.
constexpr GUID kSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

std::string failed(const char* call, HRESULT hr) { return std::string(call) + " failed: " + win::hresult_text(hr); }

// Describes interleaved 32-bit float. For 48000 Hz and 2 channels the block is 4 * 2 = 8 bytes,
// the byte rate 48000 * 8 = 384000 and the channel mask (1 << 2) - 1 = 3, front left and front
// right.
WAVEFORMATEXTENSIBLE float_format(unsigned rate, unsigned channels) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = static_cast<WORD>(channels);
  f.Format.nSamplesPerSec = rate;
  f.Format.wBitsPerSample = 32;
  f.Format.nBlockAlign = static_cast<WORD>(4 * channels);
  f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = 32;
  f.dwChannelMask = (1u << channels) - 1;
  f.SubFormat = kSubtypeFloat;
  return f;
}

// A running client with its capture service and its event. start() is the way to get one, as the
// constructor is private; it hands out a stream only when each step worked.
class ClientStream final : public Stream {
 public:
  ~ClientStream() override {
    // Stopped first, then the service is released before its client, and the event is closed last
    // because the client was given its handle.
    if (started_) client_->Stop();
    capture_.reset();
    client_.reset();
    if (event_) CloseHandle(event_);
  }

  // Initialises `client` (taking it over) with the first accepted format, then starts it.
  static OpenedStream start(IAudioClient* client, bool loopback) {
    // From here the unique_ptr cleans up: on an early return the destructor releases the client
    // and whatever else exists so far.
    auto s = std::unique_ptr<ClientStream>(new ClientStream);
    // Stored without AddRef: the caller's reference becomes the stream's, so the caller must not
    // release it.
    s->client_.p = client;
    const DWORD flags = kStreamFlags | (loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0);
    static const unsigned kFormats[][2] = {{16000, 1}, {48000, 2}, {44100, 2}};
    HRESULT hr = E_FAIL;
    for (const auto& f : kFormats) {
      WAVEFORMATEXTENSIBLE fmt = float_format(f[0], f[1]);
      hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBufferDuration, 0,
                              reinterpret_cast<WAVEFORMATEX*>(&fmt), nullptr);
      if (SUCCEEDED(hr)) {
        s->rate_ = f[0];
        s->channels_ = f[1];
        break;
      }
    }
    if (FAILED(hr)) return {nullptr, failed("IAudioClient::Initialize", hr)};
    // Auto-reset and unsignalled at first: a wait that succeeds uses up the signal, so the next
    // wait blocks until the device signals again.
    s->event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!s->event_) return {nullptr, failed("CreateEvent", HRESULT_FROM_WIN32(GetLastError()))};
    if (FAILED(hr = client->SetEventHandle(s->event_))) return {nullptr, failed("IAudioClient::SetEventHandle", hr)};
    if (FAILED(hr = client->GetService(IID_IAudioCaptureClient, reinterpret_cast<void**>(s->capture_.out()))))
      return {nullptr, failed("IAudioClient::GetService", hr)};
    if (FAILED(hr = client->Start())) return {nullptr, failed("IAudioClient::Start", hr)};
    s->started_ = true;
    return {std::move(s), {}};
  }

  unsigned sample_rate() const override { return rate_; }
  unsigned channels() const override { return channels_; }

  void wait(std::chrono::milliseconds timeout) override {
    // The result is ignored: after a signal or a time-out alike, read() finds out whether packets
    // are there.
    WaitForSingleObject(event_, static_cast<DWORD>(timeout.count()));
  }

  std::string read(std::vector<std::uint8_t>& bytes) override {
    const std::size_t block = 4u * channels_;
    // Drains the queue until the next packet size is 0, because one signal may stand for several
    // packets. On an error the bytes of earlier packets remain in `bytes`.
    for (;;) {
      UINT32 frames = 0;
      HRESULT hr = capture_->GetNextPacketSize(&frames);
      if (FAILED(hr)) return failed("IAudioCaptureClient::GetNextPacketSize", hr);
      if (frames == 0) return {};
      BYTE* data = nullptr;
      DWORD flags = 0;
      hr = capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
      if (FAILED(hr)) return failed("IAudioCaptureClient::GetBuffer", hr);
      const std::size_t n = static_cast<std::size_t>(frames) * block;
      // A silent packet's data must not be used, but its duration counts, so zeros of the same
      // length keep the stream's timing.
      if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) || !data)
        bytes.insert(bytes.end(), n, 0);
      else
        bytes.insert(bytes.end(), data, data + n);
      // Comes after the copy, since `data` is invalid once released, and before the next
      // GetBuffer, which needs the previous packet given back.
      hr = capture_->ReleaseBuffer(frames);
      if (FAILED(hr)) return failed("IAudioCaptureClient::ReleaseBuffer", hr);
    }
  }

 private:
  ClientStream() = default;
  ComPtr<IAudioClient> client_;
  ComPtr<IAudioCaptureClient> capture_;
  HANDLE event_ = nullptr;
  bool started_ = false;
  unsigned rate_ = 0, channels_ = 0;
};

// The activation parameters of process loopback (audioclientactivationparams.h, which MinGW lacks).
struct LoopbackActivationParams {
  DWORD activation_type;       // AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK = 1
  DWORD target_process_id;
  DWORD process_loopback_mode;  // PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE = 1
};
static_assert(sizeof(LoopbackActivationParams) == 12);

// Signals an event when the asynchronous activation completes.
class ActivationHandler final : public IActivateAudioInterfaceCompletionHandler {
 public:
  // Manual-reset, so a completion that arrives before the wait starts is still seen.
  ActivationHandler() : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~ActivationHandler() {
    if (done_) CloseHandle(done_);
  }
  HANDLE done() const { return done_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // IAgileObject: the system may call back on any thread.
    static const GUID kAgile = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IActivateAudioInterfaceCompletionHandler) ||
        IsEqualIID(riid, kAgile)) {
      *out = static_cast<IActivateAudioInterfaceCompletionHandler*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE ActivateCompleted(IActivateAudioInterfaceAsyncOperation*) override {
    SetEvent(done_);
    return S_OK;
  }

 private:
  // Starts at 1 for the creator. Atomic because the system may add and release references on its
  // own threads.
  std::atomic<ULONG> refs_{1};
  HANDLE done_;
};

using ActivateFn = HRESULT(WINAPI*)(LPCWSTR, REFIID, PROPVARIANT*, IActivateAudioInterfaceCompletionHandler*,
                                    IActivateAudioInterfaceAsyncOperation**);

// Serves one thread: start_thread() comes first, and the object must be destroyed on that same
// thread, because COM is set up and torn down per thread.
class SystemDevice final : public Device {
 public:
  ~SystemDevice() override {
    // The enumerator is a COM object and has to go before CoUninitialize.
    enumerator_.reset();
    if (com_started_) CoUninitialize();
  }

  std::string start_thread() override {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return failed("CoInitializeEx", hr);
    // Also reached for S_FALSE (COM already initialised on this thread), which needs its
    // CoUninitialize just the same.
    com_started_ = true;
    return {};
  }

  OpenedStream open_process_loopback() override {
    // Looked up at run time: systems before Windows 10 2004 have no process loopback.
    HMODULE mmdevapi = LoadLibraryW(L"mmdevapi.dll");
    auto activate = mmdevapi ? reinterpret_cast<ActivateFn>(
                                   reinterpret_cast<void*>(GetProcAddress(mmdevapi, "ActivateAudioInterfaceAsync")))
                             : nullptr;
    if (!activate) return {nullptr, "process loopback is not available"};
    LoopbackActivationParams params{1, GetCurrentProcessId(), 1};
    PROPVARIANT pv{};
    pv.vt = VT_BLOB;
    pv.blob.cbSize = sizeof params;
    // The blob points at the local params, so the PROPVARIANT is not cleared: that would free
    // stack memory.
    pv.blob.pBlobData = reinterpret_cast<BYTE*>(&params);
    auto* handler = new ActivationHandler;
    IActivateAudioInterfaceAsyncOperation* op = nullptr;
    HRESULT hr = activate(L"VAD\\Process_Loopback", IID_IAudioClient, &pv, handler, &op);
    if (FAILED(hr)) {
      handler->Release();
      return {nullptr, failed("ActivateAudioInterfaceAsync", hr)};
    }
    // Bounded: the capture's starter gives up after 5 s anyway.
    const DWORD waited = WaitForSingleObject(handler->done(), 4000);
    // Two outcomes: hr tells whether the result could be fetched, `result` whether the activation
    // itself worked.
    HRESULT result = E_FAIL;
    IUnknown* unknown = nullptr;
    if (waited == WAIT_OBJECT_0) hr = op->GetActivateResult(&result, &unknown);
    op->Release();
    // Release, not delete: after a time-out the system may still hold its reference, and a late
    // ActivateCompleted then finds the handler alive.
    handler->Release();
    if (waited != WAIT_OBJECT_0) return {nullptr, "process loopback did not answer"};
    if (FAILED(hr) || FAILED(result) || !unknown) {
      if (unknown) unknown->Release();
      return {nullptr, failed("process loopback activation", FAILED(hr) ? hr : result)};
    }
    IAudioClient* client = nullptr;
    hr = unknown->QueryInterface(IID_IAudioClient, reinterpret_cast<void**>(&client));
    // Dropped whether or not the query worked; on success `client` has its own reference.
    unknown->Release();
    if (FAILED(hr)) return {nullptr, failed("IAudioClient query", hr)};
    return ClientStream::start(client, true);
  }

  bool default_endpoint(Direction direction, std::string& id, std::string& error) override {
    // Created on first use and kept. open_endpoint() relies on it and fails with E_POINTER when
    // this method has not created it before.
    if (!enumerator_) {
      HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                    reinterpret_cast<void**>(enumerator_.out()));
      if (FAILED(hr)) {
        error = failed("CoCreateInstance(MMDeviceEnumerator)", hr);
        return false;
      }
    }
    ComPtr<IMMDevice> device;
    HRESULT hr = enumerator_->GetDefaultAudioEndpoint(direction == Direction::Render ? eRender : eCapture, eConsole,
                                                      device.out());
    if (FAILED(hr)) {
      error = failed("IMMDeviceEnumerator::GetDefaultAudioEndpoint", hr);
      return false;
    }
    LPWSTR wid = nullptr;
    hr = device->GetId(&wid);
    if (FAILED(hr)) {
      error = failed("IMMDevice::GetId", hr);
      return false;
    }
    id = win::narrow(wid);
    // GetId allocates the string for the caller; it is freed once `id` has its UTF-8 copy.
    CoTaskMemFree(wid);
    return true;
  }

  OpenedStream open_endpoint(Direction direction, const std::string& id) override {
    ComPtr<IMMDevice> device;
    HRESULT hr = enumerator_ ? enumerator_->GetDevice(win::widen(id).c_str(), device.out()) : E_POINTER;
    if (FAILED(hr)) return {nullptr, failed("IMMDeviceEnumerator::GetDevice", hr)};
    IAudioClient* client = nullptr;
    hr = device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
    if (FAILED(hr)) return {nullptr, failed("IMMDevice::Activate", hr)};
    return ClientStream::start(client, direction == Direction::Render);
  }

 private:
  bool com_started_ = false;
  ComPtr<IMMDeviceEnumerator> enumerator_;
};

}  // namespace

std::unique_ptr<Device> make_system_device() { return std::make_unique<SystemDevice>(); }

}  // namespace kiv::notetaker::wasapi
