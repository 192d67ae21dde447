// A stand-in for Excel's automation server, for the workbook export's tests under Wine, where no
// Excel exists: an out-of-process COM server registered as "Excel.Application" that
// answers the members the export uses, keeps its "workbook" as a small text file (one line per
// filled cell: row, column, kind and value, tab-separated) and writes every call it receives to a
// journal, so a test sees what the export asked for and in what order. It registers in the
// machine's classes when it may (as Excel's setup does; Wine reads no per-user classes), else in
// the user's.
//
//   excel-standin /regserver JOURNAL [FAILON]   register it (FAILON: a member that then fails)
//   excel-standin /unregserver
//   excel-standin -Embedding                     how COM starts it: one application per process
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// {6C1F3E0A-5B2D-4E8C-9A71-2F6D3B8E4C10}
const CLSID kClsid = {0x6c1f3e0a, 0x5b2d, 0x4e8c, {0x9a, 0x71, 0x2f, 0x6d, 0x3b, 0x8e, 0x4c, 0x10}};
const wchar_t kClsidText[] = L"{6C1F3E0A-5B2D-4E8C-9A71-2F6D3B8E4C10}";
const wchar_t kClasses[] = L"Software\\Classes\\";

std::wstring g_journal;
std::wstring g_failOn;
LONG g_objects = 0;
DWORD g_mainThread = 0;

std::string utf8(const std::wstring& w) {
    if (w.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}
std::wstring wide(const std::string& s) {
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

void journal(const std::wstring& line) {
    std::ofstream f(std::filesystem::path(g_journal), std::ios::app | std::ios::binary);
    f << utf8(line) << "\n";
}

std::wstring describe(const VARIANT& v) {
    wchar_t buf[64];
    switch (v.vt) {
    case VT_I4: swprintf(buf, 64, L"%ld", long(v.lVal)); return buf;
    case VT_I2: swprintf(buf, 64, L"%d", int(v.iVal)); return buf;
    case VT_R8: swprintf(buf, 64, L"R8:%.10g", v.dblVal); return buf;
    case VT_DATE: swprintf(buf, 64, L"DATE:%.10g", v.date); return buf;
    case VT_BOOL: return v.boolVal ? L"TRUE" : L"FALSE";
    case VT_BSTR: return L"\"" + std::wstring(v.bstrVal ? v.bstrVal : L"") + L"\"";
    default: swprintf(buf, 64, L"VT%d", int(v.vt)); return buf;
    }
}

int intOf(const VARIANT& v) {
    VARIANT t;
    VariantInit(&t);
    if (FAILED(VariantChangeType(&t, const_cast<VARIANT*>(&v), 0, VT_I4)))
        return -1;
    return t.lVal;
}

// The one workbook of this instance.
struct Cell {
    std::wstring kind;  // text, number, date, formula
    std::wstring value;
    std::wstring format;
};
struct Book {
    std::wstring path;
    bool open = false;
    std::map<std::pair<int, int>, Cell> cells;
} g_book;

bool loadBook(const std::wstring& path, std::wstring* why) {
    std::ifstream f(std::filesystem::path(path), std::ios::binary);
    if (!f) {
        *why = L"'" + path + L"' could not be found";
        return false;
    }
    std::string line;
    g_book.cells.clear();
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        std::istringstream in(line);
        std::string r, c, kind, format, value;
        if (!std::getline(in, r, '\t') || !std::getline(in, c, '\t') || !std::getline(in, kind, '\t') ||
            !std::getline(in, format, '\t')) {
            *why = L"the file format and extension of '" + path + L"' don't match";
            return false;
        }
        std::getline(in, value);
        g_book.cells[{std::stoi(r), std::stoi(c)}] = Cell{wide(kind), wide(value), wide(format)};
    }
    g_book.path = path;
    g_book.open = true;
    return true;
}

bool saveBook(std::wstring* why) {
    const std::wstring tmp = g_book.path + L".saving";
    {
        std::ofstream f(std::filesystem::path(tmp), std::ios::binary | std::ios::trunc);
        if (!f) {
            *why = L"cannot save " + g_book.path;
            return false;
        }
        for (const auto& [rc, cell] : g_book.cells)
            f << rc.first << '\t' << rc.second << '\t' << utf8(cell.kind) << '\t' << utf8(cell.format) << '\t'
              << utf8(cell.value) << "\n";
    }
    if (!MoveFileExW(tmp.c_str(), g_book.path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *why = L"cannot save " + g_book.path;
        return false;
    }
    return true;
}

// The names the objects answer to, one DISPID each.
const std::vector<std::wstring> kNames = {L"Workbooks", L"Sheets",  L"Quit",  L"DisplayAlerts", L"Open",
                                          L"Item",      L"Close",   L"Save",  L"ReadOnly",      L"Cells",
                                          L"Text",      L"Value",   L"NumberFormat", L"Visible"};

class Object : public IDispatch {
public:
    explicit Object(std::wstring who) : who_(std::move(who)) { InterlockedIncrement(&g_objects); }
    virtual ~Object() {
        if (InterlockedDecrement(&g_objects) == 0)
            PostThreadMessageW(g_mainThread, WM_QUIT, 0, 0);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG n = InterlockedDecrement(&refs_);
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (size_t k = 0; k < kNames.size(); ++k)
                if (i == 0 && _wcsicmp(names[i], kNames[k].c_str()) == 0)
                    ids[i] = DISPID(k + 1);
            if (ids[i] == DISPID_UNKNOWN)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT*) override {
        if (id < 1 || id > DISPID(kNames.size()))
            return DISP_E_MEMBERNOTFOUND;
        const std::wstring& name = kNames[id - 1];
        std::vector<VARIANT> args;  // in written order
        for (UINT i = params->cArgs; i > 0; --i)
            args.push_back(params->rgvarg[i - 1]);
        std::wstring line = who_ + L"." + name;
        if (flags & DISPATCH_PROPERTYPUT)
            line += L" := " + (args.empty() ? std::wstring() : describe(args.back()));
        else if (!args.empty()) {
            line += L"(";
            for (size_t i = 0; i < args.size(); ++i)
                line += (i ? L"," : L"") + describe(args[i]);
            line += L")";
        }
        if (result)
            VariantInit(result);
        std::wstring why;
        HRESULT hr = S_OK;
        if (!g_failOn.empty() && _wcsicmp(g_failOn.c_str(), name.c_str()) == 0) {
            why = name + L" failed (stand-in told to fail)";
            hr = DISP_E_EXCEPTION;
        } else {
            hr = member(name, flags, args, result, &why);
        }
        if (hr == S_OK && result && result->vt == VT_BSTR)
            line += L" -> " + describe(*result);
        if (hr != S_OK)
            line += L" !! " + why;
        journal(line);
        if (hr == DISP_E_EXCEPTION && exception) {
            *exception = EXCEPINFO{};
            exception->scode = E_FAIL;
            exception->bstrSource = SysAllocString(L"Excel stand-in");
            exception->bstrDescription = SysAllocString(why.c_str());
        }
        return hr;
    }

protected:
    virtual HRESULT member(const std::wstring& name, WORD flags, const std::vector<VARIANT>& args, VARIANT* result,
                           std::wstring* why) = 0;
    static HRESULT give(VARIANT* result, IDispatch* object) {
        if (!result) {
            object->Release();
            return S_OK;
        }
        result->vt = VT_DISPATCH;
        result->pdispVal = object;
        return S_OK;
    }
    static HRESULT fail(std::wstring* why, const std::wstring& text) {
        *why = text;
        return DISP_E_EXCEPTION;
    }

private:
    LONG refs_ = 1;
    std::wstring who_;
};

std::wstring shownText(const Cell& c) {
    if (c.kind == L"date" || c.kind == L"number") {
        const double v = _wtof(c.value.c_str());
        wchar_t buf[64];
        if (c.kind == L"date" && c.format == L"dd.mm.yyyy") {
            SYSTEMTIME st{};
            VariantTimeToSystemTime(v, &st);
            swprintf(buf, 64, L"%02d.%02d.%04d", st.wDay, st.wMonth, st.wYear);
        } else if (c.kind == L"date" && c.format == L"hh:mm:ss") {
            SYSTEMTIME st{};
            VariantTimeToSystemTime(v, &st);
            swprintf(buf, 64, L"%02d:%02d:%02d", st.wHour, st.wMinute, st.wSecond);
        } else {
            swprintf(buf, 64, L"%g", v);
        }
        return buf;
    }
    return c.value;
}

class CellObject : public Object {
public:
    CellObject(int r, int c) : Object(L"Cells(" + std::to_wstring(r) + L"," + std::to_wstring(c) + L")"), at_{r, c} {}

protected:
    HRESULT member(const std::wstring& name, WORD flags, const std::vector<VARIANT>& args, VARIANT* result,
                   std::wstring* why) override {
        auto found = g_book.cells.find(at_);
        if (name == L"Text" && (flags & DISPATCH_PROPERTYGET)) {
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(found == g_book.cells.end() ? L"" : shownText(found->second).c_str());
            return S_OK;
        }
        if ((name == L"Value" || name == L"NumberFormat") && (flags & DISPATCH_PROPERTYPUT) && !args.empty()) {
            Cell& cell = g_book.cells[at_];
            const VARIANT& v = args.back();
            if (name == L"NumberFormat") {
                cell.format = v.vt == VT_BSTR ? v.bstrVal : L"";
                return S_OK;
            }
            wchar_t buf[64];
            switch (v.vt) {
            case VT_BSTR: {
                // As Excel reads typed text: a leading apostrophe makes the rest text, "=" a formula.
                const std::wstring s = v.bstrVal ? v.bstrVal : L"";
                if (!s.empty() && s[0] == L'\'')
                    cell = Cell{L"text", s.substr(1), cell.format};
                else if (!s.empty() && s[0] == L'=')
                    cell = Cell{L"formula", s, cell.format};
                else
                    cell = Cell{L"text", s, cell.format};
                break;
            }
            case VT_R8:
                swprintf(buf, 64, L"%.15g", v.dblVal);
                cell = Cell{L"number", buf, cell.format};
                break;
            case VT_DATE:
                swprintf(buf, 64, L"%.15g", v.date);
                cell = Cell{L"date", buf, cell.format};
                break;
            default: return fail(why, L"unexpected value type");
            }
            return S_OK;
        }
        return fail(why, L"no such member of a cell: " + name);
    }

private:
    std::pair<int, int> at_;
};

class CellsObject : public Object {
public:
    CellsObject() : Object(L"Cells") {}

protected:
    HRESULT member(const std::wstring& name, WORD, const std::vector<VARIANT>& args, VARIANT* result,
                   std::wstring* why) override {
        if (name == L"Item" && args.size() == 2) {
            const int r = intOf(args[0]), c = intOf(args[1]);
            if (r < 1 || c < 1)
                return fail(why, L"bad cell");
            return give(result, new CellObject(r, c));
        }
        return fail(why, L"no such member of Cells: " + name);
    }
};

class SheetObject : public Object {
public:
    SheetObject() : Object(L"Sheet1") {}

protected:
    HRESULT member(const std::wstring& name, WORD, const std::vector<VARIANT>&, VARIANT* result,
                   std::wstring* why) override {
        if (name == L"Cells")
            return give(result, new CellsObject);
        return fail(why, L"no such member of a sheet: " + name);
    }
};

class SheetsObject : public Object {
public:
    SheetsObject() : Object(L"Sheets") {}

protected:
    HRESULT member(const std::wstring& name, WORD, const std::vector<VARIANT>& args, VARIANT* result,
                   std::wstring* why) override {
        if (!g_book.open)
            return fail(why, L"no workbook is open");
        if (name == L"Item" && args.size() == 1 && intOf(args[0]) == 1)
            return give(result, new SheetObject);
        return fail(why, L"no such sheet");
    }
};

class BookObject : public Object {
public:
    BookObject() : Object(L"Workbook") {}

protected:
    HRESULT member(const std::wstring& name, WORD, const std::vector<VARIANT>&, VARIANT* result,
                   std::wstring* why) override {
        if (name == L"Save")
            return saveBook(why) ? S_OK : DISP_E_EXCEPTION;
        if (name == L"Sheets")
            return give(result, new SheetsObject);
        if (name == L"ReadOnly") {
            result->vt = VT_BOOL;
            const DWORD attributes = GetFileAttributesW(g_book.path.c_str());
            result->boolVal = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)
                                  ? VARIANT_TRUE
                                  : VARIANT_FALSE;
            return S_OK;
        }
        return fail(why, L"no such member of a workbook: " + name);
    }
};

class BooksObject : public Object {
public:
    BooksObject() : Object(L"Workbooks") {}

protected:
    HRESULT member(const std::wstring& name, WORD, const std::vector<VARIANT>& args, VARIANT* result,
                   std::wstring* why) override {
        if (name == L"Open" && args.size() == 1 && args[0].vt == VT_BSTR) {
            if (!loadBook(args[0].bstrVal, why))
                return DISP_E_EXCEPTION;
            return give(result, new BookObject);
        }
        if (name == L"Item" && args.size() == 1 && intOf(args[0]) == 1) {
            if (!g_book.open)
                return fail(why, L"no workbook is open");
            return give(result, new BookObject);
        }
        if (name == L"Close") {
            g_book = Book{};  // unsaved changes are dropped
            return S_OK;
        }
        return fail(why, L"no such member of Workbooks: " + name);
    }
};

class ApplicationObject : public Object {
public:
    ApplicationObject() : Object(L"Application") { journal(L"Application created, process " + std::to_wstring(GetCurrentProcessId())); }
    ~ApplicationObject() override { journal(L"Application released"); }

protected:
    HRESULT member(const std::wstring& name, WORD flags, const std::vector<VARIANT>&, VARIANT* result,
                   std::wstring* why) override {
        if (name == L"Workbooks")
            return give(result, new BooksObject);
        if (name == L"Sheets")
            return give(result, new SheetsObject);
        if ((name == L"DisplayAlerts" || name == L"Visible") && (flags & DISPATCH_PROPERTYPUT))
            return S_OK;
        if (name == L"Quit")
            return S_OK;
        return fail(why, L"no such member of the application: " + name);
    }
};

class Factory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* app = new ApplicationObject;
        const HRESULT hr = app->QueryInterface(iid, out);
        app->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

bool setValue(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& data) {
    HKEY h = nullptr;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG rc = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                   DWORD((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

std::wstring getValue(const std::wstring& key, const wchar_t* name) {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        wchar_t buf[2048];
        DWORD bytes = sizeof buf;
        if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &bytes) == ERROR_SUCCESS)
            return buf;
    }
    return {};
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring clsidKey = std::wstring(kClasses) + L"CLSID\\" + kClsidText;
    if (argc >= 3 && _wcsicmp(argv[1], L"/regserver") == 0) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        // The machine's classes where this user may write them (Wine reads no per-user classes),
        // else the user's own.
        const auto registerIn = [&](HKEY root) {
            return setValue(root, std::wstring(kClasses) + L"Excel.Application\\CLSID", nullptr, kClsidText) &&
                   setValue(root, clsidKey, nullptr, L"Excel stand-in") &&
                   setValue(root, clsidKey + L"\\LocalServer32", nullptr, std::wstring(L"\"") + self + L"\"") &&
                   setValue(root, clsidKey + L"\\ProgID", nullptr, L"Excel.Application") &&
                   setValue(root, clsidKey, L"Journal", argv[2]) &&
                   setValue(root, clsidKey, L"FailOn", argc >= 4 ? argv[3] : L"");
        };
        return registerIn(HKEY_LOCAL_MACHINE) || registerIn(HKEY_CURRENT_USER) ? 0 : 1;
    }
    if (argc >= 2 && _wcsicmp(argv[1], L"/unregserver") == 0) {
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            RegDeleteTreeW(root, (std::wstring(kClasses) + L"Excel.Application").c_str());
            RegDeleteTreeW(root, clsidKey.c_str());
        }
        return 0;
    }
    g_journal = getValue(clsidKey, L"Journal");
    g_failOn = getValue(clsidKey, L"FailOn");
    g_mainThread = GetCurrentThreadId();
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    static Factory factory;
    DWORD cookie = 0;
    // One application per process, as each CreateObject of Excel gets an instance of its own.
    if (FAILED(CoRegisterClassObject(kClsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie))) {
        journal(L"CoRegisterClassObject failed");
        return 1;
    }
    journal(L"server started");
    MSG msg;
    // Ends when the last object is released (or, unused, after a minute).
    SetTimer(nullptr, 0, 60000, nullptr);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER && g_objects == 0)
            break;
        DispatchMessageW(&msg);
    }
    CoRevokeClassObject(cookie);
    CoUninitialize();
    journal(L"server ended");
    return 0;
}
