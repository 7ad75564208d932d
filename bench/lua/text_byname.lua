-- 1e6 turns of members read and written by name, then 1e5 walks over the members, as
-- bench/VM_text_bench.cpp runs it.
local st = {a = 0, b = 0, c = 0}
for i = 0, 1000000 - 1 do
  st["a"] = st["a"] + 1
  local key = "b"
  st[key] = st[key] + 2
  st.c = st.a + st.b - i
end
local s = 0
for _ = 1, 100000 do
  for _, v in pairs(st) do
    s = s + v
  end
end
print(string.format("%.0f", s))
