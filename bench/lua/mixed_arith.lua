-- Integer and real operands mixed in arithmetic, bit operations and compares, as
-- bench/VM_arith_bench.cpp runs it: a 64-bit hash stepped each turn, a remainder of it compared
-- with a real, a field of an object, a counter of its own and a lookup table.
local h, x, c, s = 7, 5, 0, 0
local lut = {3, 1, 4, 1, 5, 9, 2, 6}
for i = 0, 1999999 do
  h = (h * 31 + 7) & 16777215
  local t = (h ~ i) % 1000
  if t < 500 then s = s + x else s = s - ((h >> 3) & 1) end
  if h > i * 2 then c = c + 1 end
  local q = i // 3
  s = s - (q & 3) + (~t & 1)
  s = s + lut[(i & 7) + 1]
end
print(s + c)
