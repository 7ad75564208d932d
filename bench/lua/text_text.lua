-- A 3e5-character text walked character by character into a new text, then a replace-all and an
-- upper-casing, as bench/VM_text_bench.cpp runs it.
local t = string.rep("abcdefghij", 30000)
local parts = {}
local n = 0
local i = 0
while i < #t do
  if t:byte(i + 1) == 97 then
    n = n + 1
  end
  parts[#parts + 1] = t:sub(i + 1, i + 1)
  i = i + 1
end
local out = table.concat(parts)
out = out:gsub("a", "AA"):upper()
print(#out + n)
