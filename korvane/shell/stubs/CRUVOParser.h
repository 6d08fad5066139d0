// Stand-in for the bus record until the library lands in this branch.
#pragma once
#include <map>
#include <string>

// Holds one command's sender, target and command, which the constructor lower-cases, plus named
// string values and an integer result.
class CRUVOParser {
public:
    CRUVOParser() = default;
    CRUVOParser(const char* sender, const char* target, const char* command);
    const char* GetSender() const { return m_sender.c_str(); }
    const char* GetTarget() const { return m_target.c_str(); }
    const char* GetCommand() const { return m_command.c_str(); }
    void SetString(const char* name, const char* value);
    // Names match without regard to case; an unknown name gives an empty string, never null.
    const char* GetString(const char* name) const;
    int GetReturnInt() const { return m_ret; }
    void SetReturnInt(int v) { m_ret = v; }

private:
    std::string m_sender, m_target, m_command;
    int m_ret = 0;
    std::map<std::string, std::string> m_items;
};
