-- 1e5 string keys set, found and deleted in a table, then 1e5 values pushed and popped on a
-- list, as bench/VM_text_bench.cpp runs it.
local n = 100000
local m = {}
for i = 0, n - 1 do
  m["k" .. tostring(i)] = i
end
local s = 0
for i = 0, n - 1 do
  s = s + m["k" .. tostring(i)]
end
for i = 0, n - 1 do
  m["k" .. tostring(i)] = nil
end
local l = {}
for i = 0, n - 1 do
  l[#l + 1] = i
end
for _ = 0, n - 1 do
  local last = #l
  s = s + l[last]
  l[last] = nil
end
print(s + (next(m) == nil and 0 or 1) + #l)
